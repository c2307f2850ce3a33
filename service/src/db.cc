/*
 * Wraps one SQLite connection. Db::open creates the file with private permissions, sets WAL,
 * foreign keys and a busy timeout, registers a unicode_lower SQL function, and brings the schema
 * up to date from kMigrations. Stmt prepares, binds, steps and reads one statement, and turns any
 * error code into DbError. The schema version is SQLite's user_version. migrate advances it one
 * kMigrations entry per transaction, so a step either applies completely together with its version
 * number or not at all.
 */
#include "db.h"

#include <array>

#include "private_files.h"
#include "support/unicode.h"

namespace halcyon::store {

namespace {

// Schema history: entry i takes the database from version i to i + 1.
// Append new steps; never edit one that has shipped.
constexpr std::array kMigrations = {
    R"sql(
CREATE TABLE users (
  id            INTEGER PRIMARY KEY,
  email         TEXT NOT NULL UNIQUE COLLATE NOCASE,
  username      TEXT NOT NULL UNIQUE COLLATE NOCASE,
  display_name  TEXT NOT NULL,
  avatar        TEXT NOT NULL DEFAULT '',
  password_hash TEXT NOT NULL,
  created       INTEGER NOT NULL,
  playing       TEXT NOT NULL DEFAULT '',
  seen          INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE badges (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  badge   TEXT NOT NULL,
  UNIQUE (user_id, badge)
);
CREATE TABLE sessions (
  token_hash BLOB PRIMARY KEY,
  user_id    INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created    INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX sessions_user ON sessions(user_id);
CREATE TABLE owned (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  game    TEXT NOT NULL,
  source  TEXT NOT NULL,
  created INTEGER NOT NULL,
  PRIMARY KEY (user_id, game)
) WITHOUT ROWID;
CREATE TABLE playtime (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  game    TEXT NOT NULL,
  seconds INTEGER NOT NULL,
  PRIMARY KEY (user_id, game)
) WITHOUT ROWID;
CREATE TABLE achievements (
  user_id  INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  game     TEXT NOT NULL,
  ach      TEXT NOT NULL,
  unlocked INTEGER NOT NULL,
  PRIMARY KEY (user_id, game, ach)
) WITHOUT ROWID;
CREATE TABLE cloud_saves (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  game    TEXT NOT NULL,
  updated INTEGER NOT NULL,
  size    INTEGER NOT NULL,
  stored  INTEGER NOT NULL,
  PRIMARY KEY (user_id, game)
) WITHOUT ROWID;
)sql",
    R"sql(
CREATE TABLE waiting_list (
  id      INTEGER PRIMARY KEY,
  email   TEXT NOT NULL COLLATE NOCASE,
  game    TEXT NOT NULL COLLATE NOCASE,
  created INTEGER NOT NULL,
  UNIQUE (email, game)
);
)sql",
    // When each player last played each game: the library's last played and what is trending.
    R"sql(
ALTER TABLE playtime ADD COLUMN last_played INTEGER NOT NULL DEFAULT 0;
CREATE INDEX playtime_game ON playtime(game);
CREATE INDEX owned_game ON owned(game);
)sql",
    // Friends and pending friend requests.
    R"sql(
CREATE TABLE friendships (
  user_a INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  user_b INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  since  INTEGER NOT NULL,
  PRIMARY KEY (user_a, user_b),
  CHECK (user_a < user_b)
) WITHOUT ROWID;
CREATE INDEX friendships_b ON friendships(user_b);
CREATE TABLE friend_requests (
  from_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  to_id   INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created INTEGER NOT NULL,
  PRIMARY KEY (from_id, to_id),
  CHECK (from_id <> to_id)
) WITHOUT ROWID;
CREATE INDEX friend_requests_to ON friend_requests(to_id);
)sql",
    // Chat, profiles, sessions that end when unused.
    R"sql(
CREATE TABLE messages (
  id        INTEGER PRIMARY KEY,
  sender    INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  recipient INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  body      TEXT NOT NULL,
  created   INTEGER NOT NULL,
  read      INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX messages_pair ON messages(sender, recipient, id);
CREATE INDEX messages_unread ON messages(recipient, read);
ALTER TABLE users ADD COLUMN bio TEXT NOT NULL DEFAULT '';
ALTER TABLE users ADD COLUMN accent TEXT NOT NULL DEFAULT '#1f7fd8';
ALTER TABLE users ADD COLUMN background TEXT NOT NULL DEFAULT '';
CREATE TABLE showcase (
  user_id  INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  game     TEXT NOT NULL,
  ach      TEXT NOT NULL,
  PRIMARY KEY (user_id, position)
) WITHOUT ROWID;
ALTER TABLE sessions ADD COLUMN last_used INTEGER NOT NULL DEFAULT 0;
UPDATE sessions SET last_used = created;
)sql",
    // Payments, credit, the market of used copies, loans, cash-outs and payouts.
    R"sql(
-- Halcyon credit, in cents: every change is one row and the balance is their
-- sum. Rows are never changed or removed, and no row may take a balance
-- below zero.
CREATE TABLE credit_ledger (
  id      INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  cents   INTEGER NOT NULL CHECK (cents <> 0),
  kind    TEXT NOT NULL,
  ref     TEXT NOT NULL DEFAULT '',
  note    TEXT NOT NULL DEFAULT '',
  created INTEGER NOT NULL
);
CREATE INDEX credit_ledger_user ON credit_ledger(user_id);
CREATE TRIGGER credit_ledger_not_below_zero BEFORE INSERT ON credit_ledger
WHEN NEW.cents < 0 AND (SELECT COALESCE(SUM(cents), 0) FROM credit_ledger WHERE user_id = NEW.user_id) + NEW.cents < 0
BEGIN SELECT RAISE(ABORT, 'credit may not go below zero'); END;
CREATE TRIGGER credit_ledger_kept BEFORE UPDATE ON credit_ledger
BEGIN SELECT RAISE(ABORT, 'credit ledger rows are never changed'); END;
CREATE TRIGGER credit_ledger_not_removed BEFORE DELETE ON credit_ledger
BEGIN SELECT RAISE(ABORT, 'credit ledger rows are never removed'); END;

-- Payments and account links started with the payment provider. `id` is what
-- the page polls; the game's price and split are fixed when it starts.
CREATE TABLE payments (
  id           TEXT PRIMARY KEY,
  user_id      INTEGER NOT NULL REFERENCES users(id),
  kind         TEXT NOT NULL,
  provider_ref TEXT NOT NULL,
  status       TEXT NOT NULL,
  game         TEXT NOT NULL DEFAULT '',
  cents        INTEGER NOT NULL DEFAULT 0,
  currency     TEXT NOT NULL DEFAULT '',
  developer    TEXT NOT NULL DEFAULT '',
  store_pct    INTEGER NOT NULL DEFAULT 0,
  created      INTEGER NOT NULL,
  decided      INTEGER
) WITHOUT ROWID;
CREATE INDEX payments_user ON payments(user_id, status, created);
CREATE INDEX payments_provider_ref ON payments(provider_ref);

-- A saved card and a linked PayPal account per account, as the provider's
-- references and what the player is shown of them.
CREATE TABLE payment_methods (
  user_id      INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind         TEXT NOT NULL,
  provider_ref TEXT NOT NULL,
  brand        TEXT NOT NULL DEFAULT '',
  last4        TEXT NOT NULL DEFAULT '',
  email        TEXT NOT NULL DEFAULT '',
  created      INTEGER NOT NULL,
  PRIMARY KEY (user_id, kind)
) WITHOUT ROWID;

-- Every sale of a new copy, for the developers' earnings: the gross, the
-- store's share by the catalog's store_pct, the payment fee (paid from the
-- store's share) and the developer's share.
CREATE TABLE sales (
  id          INTEGER PRIMARY KEY,
  game        TEXT NOT NULL,
  developer   TEXT NOT NULL,
  buyer_id    INTEGER NOT NULL REFERENCES users(id),
  method      TEXT NOT NULL,
  payment_id  TEXT NOT NULL DEFAULT '',
  gross_cents INTEGER NOT NULL,
  currency    TEXT NOT NULL,
  store_pct   INTEGER NOT NULL,
  store_cents INTEGER NOT NULL,
  fee_cents   INTEGER NOT NULL,
  dev_cents   INTEGER NOT NULL,
  created     INTEGER NOT NULL
);
CREATE INDEX sales_developer ON sales(developer, currency);
CREATE INDEX sales_game ON sales(game);

-- Used copies for sale for credit. One open listing per seller and game.
CREATE TABLE listings (
  id           INTEGER PRIMARY KEY,
  seller_id    INTEGER NOT NULL REFERENCES users(id),
  game         TEXT NOT NULL,
  price_cents  INTEGER NOT NULL CHECK (price_cents > 0),
  status       TEXT NOT NULL,
  buyer_id     INTEGER REFERENCES users(id),
  seller_cents INTEGER,
  created      INTEGER NOT NULL,
  closed       INTEGER
);
CREATE UNIQUE INDEX listings_one_open ON listings(seller_id, game) WHERE status = 'open';
CREATE INDEX listings_game ON listings(game, status, price_cents);

-- Bought copies lent to a friend until `ends`, or until `returned`.
CREATE TABLE loans (
  id          INTEGER PRIMARY KEY,
  game        TEXT NOT NULL,
  lender_id   INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  borrower_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created     INTEGER NOT NULL,
  ends        INTEGER NOT NULL,
  returned    INTEGER
);
CREATE INDEX loans_lender ON loans(lender_id, game);
CREATE INDEX loans_borrower ON loans(borrower_id, game);

-- Credit a player asked to have sent to PayPal; the owner sends it and
-- records when.
CREATE TABLE cashouts (
  id       INTEGER PRIMARY KEY,
  user_id  INTEGER NOT NULL REFERENCES users(id),
  cents    INTEGER NOT NULL CHECK (cents > 0),
  currency TEXT NOT NULL,
  email    TEXT NOT NULL,
  created  INTEGER NOT NULL,
  paid     INTEGER
);

-- Money the owner sent a developer or contributor, as the owner recorded it.
CREATE TABLE payouts (
  id          INTEGER PRIMARY KEY,
  developer   TEXT NOT NULL COLLATE NOCASE,
  cents       INTEGER NOT NULL CHECK (cents > 0),
  currency    TEXT NOT NULL,
  note        TEXT NOT NULL DEFAULT '',
  recorded_by INTEGER NOT NULL REFERENCES users(id),
  created     INTEGER NOT NULL
);
CREATE INDEX payouts_developer ON payouts(developer, currency);
)sql",
};

// unicode_lower(text) in SQL, for matching names without regard to case
// beyond ASCII (LIKE and NOCASE fold ASCII only).
void sql_unicode_lower(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // sqlite3_value_text converts a non-text argument to text, and a NULL argument gives a NULL
  // result.
  auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (!text) return sqlite3_result_null(ctx);
  // The byte count is read after the text conversion, so it measures the text form of the
  // argument.
  std::string lower = unicode_lower(std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
  // SQLITE_TRANSIENT makes SQLite copy the result, because lower is destroyed when the function
  // returns.
  sqlite3_result_text64(ctx, lower.data(), lower.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
  // Only the first statement in sql is prepared, because the tail pointer is not asked for. A
  // failure throws from the constructor.
  check(sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr));
}

// sqlite3_finalize accepts a null statement.
Stmt::~Stmt() { sqlite3_finalize(stmt_); }

void Stmt::check(int rc) const {
  // The message comes from the connection, so it describes the most recent failing call on it.
  if (rc != SQLITE_OK) throw DbError(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
}

// SQLite numbers parameters from 1.
void Stmt::bind_one(int i, std::int64_t v) { check(sqlite3_bind_int64(stmt_, i, v)); }
void Stmt::bind_one(int i, std::string_view v) {
  // An empty view may have no data at all, which SQLite would bind as NULL.
  check(sqlite3_bind_text64(stmt_, i, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
// SQLITE_TRANSIENT copies the bytes, so the caller's buffer need not outlive the statement.
void Stmt::bind_one(int i, Blob v) { check(sqlite3_bind_blob64(stmt_, i, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT)); }

// Any code other than a row or done, such as SQLITE_BUSY after the busy timeout, throws DbError.
bool Stmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw DbError(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_));
}

// Steps until SQLITE_DONE and drops any rows, for statements run only for their effect.
void Stmt::run() {
  while (step()) {
  }
}

// The column readers hold meaning only after step has returned true.
std::int64_t Stmt::int64(int col) const { return sqlite3_column_int64(stmt_, col); }
bool Stmt::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::string Stmt::text(int col) const {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // The length comes from sqlite3_column_bytes, so embedded NUL bytes are kept. A NULL column
  // reads as an empty string, the same as '' unless is_null is asked.
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
}

std::string Stmt::blob(int col) const {
  auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
  // An empty blob also gives a null pointer and so reads as an empty string.
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
}

Expected<std::unique_ptr<Db>> Db::open(const std::filesystem::path& file) {
  // It holds password hashes: the owner's alone. SQLite gives its journal
  // files the database file's mode.
  if (auto made = make_private_file(file); !made) return std::unexpected(made.error());
  // Journal files already beside the database are tightened as well, since SQLite gives new ones
  // the database file's mode.
  for (const char* suffix : {"-wal", "-shm"}) tighten_file(file.string() + suffix);
  sqlite3* conn = nullptr;
  // With NOMUTEX, SQLite does no locking of its own on this connection.
  int rc = sqlite3_open_v2(file.c_str(), &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still return a handle, which must be closed; sqlite3_close accepts null.
    std::string err = conn ? sqlite3_errmsg(conn) : sqlite3_errstr(rc);
    sqlite3_close(conn);
    return std::unexpected(file.string() + ": " + err);
  }
  // From here on the connection belongs to db, so an early return closes it through ~Db.
  std::unique_ptr<Db> db(new Db(conn));
  try {
    // A locked database is retried for up to 5000 ms before a call fails with SQLITE_BUSY.
    sqlite3_busy_timeout(conn, 5000);
    // The function is registered before migrate runs, so SQL executed from here on can call
    // unicode_lower.
    if (sqlite3_create_function_v2(conn, "unicode_lower", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                   nullptr, sql_unicode_lower, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw DbError(sqlite3_errmsg(conn), sqlite3_extended_errcode(conn));
    // WAL mode is what creates the -wal and -shm files handled above.
    db->exec("PRAGMA journal_mode = WAL");
    db->exec("PRAGMA synchronous = NORMAL");
    // Foreign keys are off in SQLite unless each connection turns them on, and the ON DELETE
    // CASCADE rules depend on this setting.
    db->exec("PRAGMA foreign_keys = ON");
    db->migrate();
  } catch (const DbError& e) {
    return std::unexpected(file.string() + ": " + e.what());
  }
  return db;
}

Db::~Db() { sqlite3_close(conn_); }

void Db::exec(const std::string& sql) {
  char* err = nullptr;
  // sqlite3_exec runs every statement in the string, which lets one migration entry hold many
  // statements.
  int rc = sqlite3_exec(conn_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string text = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw DbError(text, sqlite3_extended_errcode(conn_));
  }
}

// Used on the rollback path, where a second exception would replace the one being rethrown.
void Db::exec_noexcept(const std::string& sql) noexcept { sqlite3_exec(conn_, sql.c_str(), nullptr, nullptr, nullptr); }

int Db::schema_version() {
  // A new database has user_version 0, so entry 0 of kMigrations is the first applied.
  Stmt s(conn_, "PRAGMA user_version");
  s.step();
  return static_cast<int>(s.int64(0));
}

// The latest version equals the number of entries: with six entries a fully migrated file has
// user_version 6.
int Db::latest_schema_version() { return static_cast<int>(kMigrations.size()); }

void Db::migrate() {
  int have = schema_version();
  // A file already past the last known version is refused before anything is written to it.
  if (have > latest_schema_version())
    throw DbError("the database has schema version " + std::to_string(have) + ", newer than this program knows (" +
                      std::to_string(latest_schema_version()) + ")",
                  SQLITE_ERROR);
  // Each step re-reads the version inside its transaction, so a second
  // process opening the same file never applies a step twice.
  for (;;) {
    // BEGIN IMMEDIATE takes the write lock at once, so two processes that migrate together run one
    // step at a time.
    exec("BEGIN IMMEDIATE");
    try {
      int v = schema_version();
      if (v >= latest_schema_version()) {
        exec("COMMIT");
        return;
      }
      // Entry v takes version v to v + 1. A new file runs entry 0, is set to 1, commits, and the
      // loop reads 1 next.
      exec(kMigrations[static_cast<std::size_t>(v)]);
      // The version is set in the same transaction as the step, so the schema and its number
      // commit together.
      exec("PRAGMA user_version = " + std::to_string(v + 1));
      exec("COMMIT");
    } catch (...) {
      // Rolls back a step that failed halfway and rethrows its error, leaving the version at the
      // last completed step.
      exec_noexcept("ROLLBACK");
      throw;
    }
  }
}

}  // namespace halcyon::store
