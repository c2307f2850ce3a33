// Cloud saves: one archive per account and catalog game, with the save time
// the launcher sent along.

#include "http_util.h"
#include "private_files.h"
#include "server.h"
#include "support/out_file.h"

namespace halcyon::store {

namespace {

// The launcher's own limit for one save.
constexpr std::uint64_t kMaxSaveBytes = 20'000'000;
constexpr const char* kTooLarge = "a cloud save may hold at most 20 000 000 bytes";

std::filesystem::path save_file(const Service& s, std::int64_t user_id, const std::string& game) {
  return s.options().data_dir / "cloud" / std::to_string(user_id) / (game + ".zip");
}

std::int64_t save_time(const httplib::Request& req) {
  auto v = parse_count(req.get_header_value("X-Save-Time"));
  if (!v) throw HttpError{400, "X-Save-Time must be the save's time in milliseconds"};
  return *v;
}

// The part file of an upload, removed unless it became the save.
class PartFile {
 public:
  explicit PartFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~PartFile() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove(path_, ec);
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  const std::filesystem::path& path() const { return path_; }
  void kept() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// The bytes the account keeps in saves of other games than this one, which
// the upload replaces.
std::uint64_t stored_besides(Service& s, std::int64_t user_id, const std::string& game) {
  return s.db().with([&](Db& db) {
    auto q = db.prepare("SELECT COALESCE(SUM(size), 0) FROM cloud_saves WHERE user_id = ? AND game <> ?");
    q.bind(user_id, game);
    q.step();
    return static_cast<std::uint64_t>(q.int64(0));
  });
}

}  // namespace

void add_cloud_routes(Service& s) {
  s.http().Get(R"(/cloud/([^/]+))", route([&s](const auto& req, auto& res) {
                 User u = s.require_user(req);
                 std::string game = game_id_param(req);
                 std::int64_t updated = s.db().with([&](Db& db) -> std::int64_t {
                   auto q = db.prepare("SELECT updated FROM cloud_saves WHERE user_id = ? AND game = ?");
                   q.bind(u.id, game);
                   return q.step() ? q.int64(0) : 0;
                 });
                 send_json(res, json{{"updated", updated}});
               }));

  s.http().Get(R"(/cloud/([^/]+)/data)", route([&s](const auto& req, auto& res) {
                 User u = s.require_user(req);
                 std::string game = game_id_param(req);
                 bool known = s.db().with([&](Db& db) {
                   auto q = db.prepare("SELECT 1 FROM cloud_saves WHERE user_id = ? AND game = ?");
                   q.bind(u.id, game);
                   return q.step();
                 });
                 auto file = save_file(s, u.id, game);
                 std::error_code ec;
                 if (!known || !std::filesystem::is_regular_file(file, ec))
                   throw HttpError{404, "there is no cloud save for this game"};
                 send_file(res, file, "application/zip", game + ".zip");
               }));

  // Saves of catalog games only, each at most kMaxSaveBytes, all of an
  // account's within its quota; the body goes to a private file as it
  // arrives.
  s.http().Put(R"(/cloud/([^/]+))", route([&s](const httplib::Request& req, httplib::Response& res, BodyReader& body) {
                 User u = s.require_user(req);
                 std::string game = game_id_param(req);
                 if (!Catalog::find_game(*s.catalog().get(), game)) throw HttpError{404, "no such game in the catalog"};
                 std::int64_t updated = save_time(req);
                 auto declared = body.declared_length();
                 if (declared && *declared > kMaxSaveBytes) throw HttpError{413, kTooLarge};

                 const std::string full = "your cloud storage is full";
                 auto hold = s.cloud_quota().reserve(u.id, stored_besides(s, u.id, game), declared.value_or(kMaxSaveBytes));
                 if (declared ? hold.bytes() < *declared : hold.bytes() == 0) throw HttpError{403, full};

                 auto target = save_file(s, u.id, game);
                 for (const auto& dir : {target.parent_path().parent_path(), target.parent_path()})
                   if (auto made = make_private_dir(dir); !made) throw std::runtime_error(made.error());
                 PartFile part(target.string() + "." + random_hex(8) + ".part");
                 auto out = OutFile::create_private(part.path());
                 if (!out) throw std::runtime_error(part.path().string() + ": " + out.error());
                 std::uint64_t size = 0;
                 try {
                   body.read(hold.bytes(), [&](std::string_view piece) {
                     if (auto w = out->write(piece); !w) throw std::runtime_error(part.path().string() + ": " + w.error());
                     size += piece.size();
                   });
                 } catch (const HttpError& e) {
                   // Past the room the quota left, short of the size limit.
                   if (e.status == 413 && hold.bytes() < kMaxSaveBytes) throw HttpError{403, full};
                   throw;
                 }
                 if (auto closed = out->close(); !closed)
                   throw std::runtime_error(part.path().string() + ": " + closed.error());

                 // The file and its record change together, so a reader never
                 // sees the time of one upload with the bytes of another.
                 s.db().transaction([&](Db& db) {
                   std::filesystem::rename(part.path(), target);
                   part.kept();
                   db.prepare(
                         "INSERT INTO cloud_saves (user_id, game, updated, size, stored) VALUES (?1, ?2, ?3, ?4, ?5) "
                         "ON CONFLICT (user_id, game) DO UPDATE SET updated = ?3, size = ?4, stored = ?5")
                       .bind(u.id, game, updated, static_cast<std::int64_t>(size), unix_now())
                       .run();
                 });
                 send_json(res, json{{"updated", updated}});
               }));
}

}  // namespace halcyon::store
