// The player's own profile: its fields and its picture, and the pictures
// served to everyone.
#include <strings.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <vector>

#include "http_util.h"
#include "private_files.h"
#include "profile_fields.h"
#include "profiles.h"
#include "server.h"
#include "support/out_file.h"

namespace halcyon::store {

namespace {

// The cap given to read_all; an overrun surfaces there as a 413, reworded below.
constexpr std::size_t kMaxAvatar = 2 * 1024 * 1024;
constexpr const char* kAvatarPrefix = "/avatars/";

// Created on the first upload by make_private_dir.
std::filesystem::path avatar_dir(const Service& s) { return s.options().data_dir / "avatars"; }

// The stored file of an avatar path this service gave out, or nothing.
std::optional<std::filesystem::path> avatar_file(const Service& s, const std::string& path) {
  // The pattern allows only 32 hex digits and a known extension, so no slash or dot segment can
  // lead outside avatar_dir; any other path gives nullopt.
  static const std::regex name(R"([0-9a-f]{32}\.(png|jpg|webp|gif))");
  if (!path.starts_with(kAvatarPrefix)) return std::nullopt;
  std::string file = path.substr(std::string_view(kAvatarPrefix).size());
  if (!std::regex_match(file, name)) return std::nullopt;
  return avatar_dir(s) / file;
}

// Every field given is checked before any is stored.
struct ProfileChange {
  // A field absent from the body stays nullopt and is left unchanged in the database.
  std::optional<std::string> display_name, username, bio, accent, background;
  // Pairs of game id and achievement id, kept in the order first sent.
  std::optional<std::vector<std::pair<std::string, std::string>>> showcase;  // game, achievement
};

ProfileChange read_change(const json& body) {
  ProfileChange c;
  // Each checked_ call throws on bad input, so one bad field stops the request before apply_change
  // runs.
  if (auto v = optional_string(body, "display_name")) c.display_name = checked_display_name(*v);
  if (auto v = optional_string(body, "username")) c.username = checked_username(*v);
  if (auto v = optional_string(body, "bio")) c.bio = checked_bio(*v);
  if (auto v = optional_string(body, "accent")) c.accent = checked_accent(*v);
  if (auto v = optional_string(body, "background")) c.background = checked_background(*v);
  auto it = body.find("showcase");
  // null counts as absent and leaves the showcase unchanged, while an empty list sets an empty
  // showcase.
  if (it != body.end() && !it->is_null()) {
    if (!it->is_array()) throw HttpError{400, "showcase must be a list of achievements"};
    c.showcase.emplace();
    for (const auto& key : *it) {
      if (!key.is_string()) throw HttpError{400, "showcase must be a list of achievements"};
      std::string text = key.get<std::string>();
      auto colon = text.find(':');
      if (colon == std::string::npos) throw HttpError{400, "a showcase entry is a game id, \":\" and an achievement id"};
      // Split at the first colon: "g1:a:b" gives game "g1" and achievement "a:b".
      std::pair entry{text.substr(0, colon), text.substr(colon + 1)};
      // A repeat is dropped and keeps its first position, and the size check comes after, so
      // repeats do not count toward kMaxShowcase.
      if (std::ranges::find(*c.showcase, entry) == c.showcase->end()) c.showcase->push_back(std::move(entry));
    }
    if (c.showcase->size() > kMaxShowcase)
      throw HttpError{400, "a showcase holds at most " + std::to_string(kMaxShowcase) + " achievements"};
  }
  return c;
}

void apply_change(Db& db, const User& u, const ProfileChange& c) {
  // A name that equals the current one apart from case skips username_taken.
  if (c.username && strcasecmp(c.username->c_str(), u.username.c_str()) != 0 && username_taken(db, *c.username))
    throw HttpError{409, "that username is taken"};
  // Every entry is checked against the player's own unlocked achievements before any UPDATE runs,
  // so a bad entry writes nothing.
  if (c.showcase) {
    for (const auto& [game, ach] : *c.showcase) {
      auto q = db.prepare("SELECT 1 FROM achievements WHERE user_id = ? AND game = ? AND ach = ?");
      q.bind(u.id, game, ach);
      if (!q.step()) throw HttpError{400, "the showcase may only hold achievements you have unlocked"};
    }
  }
  // The column names are fixed literals below; only the value is bound.
  auto set = [&](const char* column, const std::optional<std::string>& value) {
    if (value)
      db.prepare(std::string("UPDATE users SET ") + column + " = ? WHERE id = ?").bind(*value, u.id).run();
  };
  set("display_name", c.display_name);
  set("username", c.username);
  set("bio", c.bio);
  set("accent", c.accent);
  set("background", c.background);
  // The showcase is replaced whole: old rows deleted, new ones inserted with positions 0 to n-1 in
  // list order.
  if (c.showcase) {
    db.prepare("DELETE FROM showcase WHERE user_id = ?").bind(u.id).run();
    int position = 0;
    for (const auto& [game, ach] : *c.showcase)
      db.prepare("INSERT INTO showcase (user_id, position, game, ach) VALUES (?, ?, ?, ?)")
          .bind(u.id, position++, game, ach)
          .run();
  }
}

// The error code swallows any failure, so a missing file or a failed removal goes unreported.
void remove_quietly(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

}  // namespace

void add_profile_routes(Service& s) {
  auto& http = s.http();

  http.Post("/me", route([&s](const auto& req, auto& res) {
              User u = s.require_user(req);
              ProfileChange change = read_change(body_object(req));
              // Applying and reloading share one transaction, so the answer shows what was stored.
              json user = s.db().transaction([&](Db& db) {
                apply_change(db, u, change);
                return profile_user(db, *load_user(db, u.id));
              });
              send_json(res, json{{"ok", true}, {"user", user}});
            }));

  // The picture itself is the body; its kind is told by its first bytes,
  // never by the type the client claims.
  http.Post("/me/avatar", route([&s](const httplib::Request& req, httplib::Response& res, BodyReader& body) {
              User u = s.require_user(req);
              std::string bytes;
              // Only a 413 is reworded; any other error is rethrown as it is.
              try {
                bytes = body.read_all(kMaxAvatar);
              } catch (const HttpError& e) {
                if (e.status == 413) throw HttpError{413, "the picture is larger than 2 MiB"};
                throw;
              }
              // The kind comes from the bytes and sets the extension, so the name matches the
              // content.
              auto kind = image_kind(bytes);
              if (!kind) throw HttpError{400, "the picture must be a PNG, JPEG, WebP or GIF image"};

              if (auto made = make_private_dir(avatar_dir(s)); !made) throw std::runtime_error(made.error());
              std::string path = kAvatarPrefix + random_hex(16) + "." + std::string(kind->extension);
              // Dereferenced without a check: the name built above must match avatar_file's
              // pattern.
              auto file = *avatar_file(s, path);
              auto out = OutFile::create_private(file);
              if (!out) throw std::runtime_error(file.string() + ": " + out.error());
              // Both write and close are tried; if either fails the file is removed, and write's
              // error is reported ahead of close's.
              auto written = out->write(bytes);
              auto closed = out->close();
              if (!written || !closed) {
                remove_quietly(file);
                throw std::runtime_error(file.string() + ": " + (!written ? written.error() : closed.error()));
              }
              // The file is written before the database names it, and a failed transaction removes
              // the new file, so the column never points at a file that was not written.
              std::string old;
              try {
                old = s.db().transaction([&](Db& db) {
                  auto q = db.prepare("SELECT avatar FROM users WHERE id = ?");
                  q.bind(u.id);
                  // With no row the previous value is empty, which avatar_file rejects, so nothing
                  // is removed below.
                  std::string previous = q.step() ? q.text(0) : std::string();
                  db.prepare("UPDATE users SET avatar = ? WHERE id = ?").bind(path, u.id).run();
                  return previous;
                });
              } catch (...) {
                remove_quietly(file);
                throw;
              }
              // The old picture is removed only after the new one is committed, and only if its
              // path is one avatar_file accepts.
              if (auto previous = avatar_file(s, old)) remove_quietly(*previous);
              send_json(res, json{{"avatar", path}});
            }));

  http.Get(R"(/avatars/([^/]+))", route([&s](const auto& req, auto& res) {
             // The same name check as on upload, so only files of the expected form are opened.
             auto file = avatar_file(s, kAvatarPrefix + std::string(req.matches[1]));
             // The type is taken from the extension, which was chosen from the bytes on upload.
             auto kind = file ? image_kind_of_extension(file->extension().string().substr(1)) : std::nullopt;
             std::ifstream in;
             if (kind) in.open(*file, std::ios::binary);
             // A stream never opened reads as good, so ask whether it is open.
             if (!kind || !in.is_open()) throw HttpError{404, "there is no such picture"};
             std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
             // Tell the browser to keep the declared type and to load nothing from the response.
             res.set_header("X-Content-Type-Options", "nosniff");
             res.set_header("Content-Security-Policy", "default-src 'none'");
             // A new picture gets a new name, so a name's bytes never change.
             res.set_header("Cache-Control", "public, max-age=31536000, immutable");
             res.set_content(bytes, std::string(kind->mime));
           }));
}

}  // namespace halcyon::store
