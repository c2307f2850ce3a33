// halcyon-store: the reference store service, and its key, grant, badge, sign-out,
// credit and cash-out tools.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sodium.h>

#include "credit.h"
#include "http_util.h"
#include "server.h"

using namespace halcyon;
using namespace halcyon::store;

namespace {

int fail(const std::string& text) {
  std::cerr << "halcyon-store: " << text << "\n";
  return 1;
}

// `--name VALUE` from a tool's arguments.
std::string flag(const std::vector<std::string>& args, const std::string& name) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  return {};
}

int keygen(const std::vector<std::string>& args) {
  std::string out = flag(args, "--out");
  if (out.empty()) return fail("keygen needs --out FILE");
  auto key = SigningKey::generate(out);
  if (!key) return fail(key.error());
  std::cout << key->public_hex() << "\n";
  return 0;
}

int pubkey(const std::vector<std::string>& args) {
  std::string file = flag(args, "--key");
  if (file.empty()) return fail("pubkey needs --key FILE");
  auto key = SigningKey::load(file);
  if (!key) return fail(key.error());
  std::cout << key->public_hex() << "\n";
  return 0;
}

// The arguments that are neither `--data DIR` nor one of `valued` with its value.
std::vector<std::string> positional(const std::vector<std::string>& args, std::initializer_list<const char*> valued) {
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool takes_value = args[i] == "--data";
    for (const char* v : valued) takes_value = takes_value || args[i] == v;
    if (takes_value) ++i;
    else rest.push_back(args[i]);
  }
  return rest;
}

Expected<std::unique_ptr<Db>> open_data(const std::vector<std::string>& args) {
  std::string data = flag(args, "--data");
  if (data.empty()) return std::unexpected("--data DIR is required");
  return Db::open(std::filesystem::path(data) / "store.db");
}

// `--data DIR ACCOUNT [VALUE]`: the database and the account, for the tools
// that change one account by hand.
struct AccountTool {
  std::unique_ptr<Db> db;
  User user;
  std::string value;
};

Expected<AccountTool> account_tool(const std::vector<std::string>& args, const std::string& usage,
                                   bool with_value = true) {
  auto rest = positional(args, {});
  if (flag(args, "--data").empty() || rest.size() != (with_value ? 2u : 1u)) return std::unexpected("usage: " + usage);
  auto db = open_data(args);
  if (!db) return std::unexpected(db.error());
  auto user = (*db)->with([&](Db& d) { return find_user(d, rest[0]); });
  if (!user) return std::unexpected("no account " + rest[0]);
  return AccountTool{std::move(*db), std::move(*user), with_value ? rest[1] : std::string()};
}

// Records ownership by hand, for demos and press copies.
int grant(const std::vector<std::string>& args) {
  auto tool = account_tool(args, "halcyon-store grant --data DIR ACCOUNT GAME");
  if (!tool) return fail(tool.error());
  tool->db->with([&](Db& d) { record_ownership(d, tool->user.id, tool->value, "grant"); });
  std::cout << tool->user.username << " owns " << tool->value << "\n";
  return 0;
}

// Badges are given by hand: the owner code gives "ceo", nothing else gives any.
int badge(const std::vector<std::string>& args) {
  auto tool = account_tool(args, "halcyon-store badge --data DIR ACCOUNT BADGE");
  if (!tool) return fail(tool.error());
  if (std::ranges::find(kBadges, tool->value) == kBadges.end())
    return fail("no badge " + tool->value + " (ceo, developer, contributor or founder)");
  tool->db->with([&](Db& d) { add_badge(d, tool->user.id, tool->value); });
  std::cout << tool->user.username << " has the badge " << tool->value << "\n";
  return 0;
}

// The one way credit enters an account besides a sale: refunds, promotions.
int credit(const std::vector<std::string>& args) {
  auto rest = positional(args, {"--reason"});
  const char* usage = "usage: halcyon-store credit --data DIR ACCOUNT CENTS --reason TEXT";
  std::int64_t cents = 0;
  if (flag(args, "--data").empty() || rest.size() != 2) return fail(usage);
  auto [end, ec] = std::from_chars(rest[1].data(), rest[1].data() + rest[1].size(), cents);
  if (ec != std::errc() || end != rest[1].data() + rest[1].size()) return fail("CENTS must be a whole number of cents");
  auto db = open_data(args);
  if (!db) return fail(db.error());
  auto balance = grant_credit(**db, rest[0], cents, flag(args, "--reason"));
  if (!balance) return fail(balance.error());
  std::cout << rest[0] << " now has " << dollars(*balance) << " of credit\n";
  return 0;
}

// The cash-outs players asked for: listed until the owner has sent them.
int cashouts(const std::vector<std::string>& args) {
  if (flag(args, "--data").empty() || !positional(args, {"--paid"}).empty())
    return fail("usage: halcyon-store cashouts --data DIR [--paid ID]");
  auto db = open_data(args);
  if (!db) return fail(db.error());
  std::string paid = flag(args, "--paid");
  if (!paid.empty()) {
    bool marked = (*db)->with([&](Db& d) {
      d.prepare("UPDATE cashouts SET paid = ? WHERE CAST(id AS TEXT) = ? AND paid IS NULL").bind(unix_now(), paid).run();
      return d.changes() == 1;
    });
    if (!marked) return fail("no unpaid cash-out " + paid);
    std::cout << "cash-out " << paid << " recorded as paid\n";
    return 0;
  }
  (*db)->with([](Db& d) {
    auto q = d.prepare(
        "SELECT c.id, u.username, c.email, c.cents, c.currency, c.created FROM cashouts c JOIN users u ON u.id = c.user_id "
        "WHERE c.paid IS NULL ORDER BY c.id");
    while (q.step())
      std::cout << json{{"id", q.int64(0)}, {"username", q.text(1)}, {"email", q.text(2)}, {"cents", q.int64(3)},
                        {"currency", q.text(4)}, {"created", q.int64(5)}}
                       .dump()
                << "\n";
  });
  return 0;
}

// Ends every session of an account, for a password that got out: the
// launcher asks to sign in again at its next request.
int signout(const std::vector<std::string>& args) {
  auto tool = account_tool(args, "halcyon-store signout --data DIR ACCOUNT", false);
  if (!tool) return fail(tool.error());
  auto ended = tool->db->with([&](Db& d) { return end_sessions(d, tool->user.id); });
  std::cout << tool->user.username << ": " << ended << (ended == 1 ? " session" : " sessions") << " ended\n";
  return 0;
}

int serve(const std::vector<std::string>& args) {
  auto options = parse_options(args);
  if (!options) return fail(options.error() + "\n" + kUsage);

  // SIGINT and SIGTERM are taken by one thread that stops the server, so
  // the database closes cleanly.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto service = Service::create(std::move(*options));
  if (!service) return fail(service.error());
  auto port = (*service)->bind();
  if (!port) return fail(port.error());
  std::cout << "halcyon-store listening on " << (*service)->public_url() << std::endl;

  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    (*service)->stop();
  });
  stopper.detach();
  bool ok = (*service)->run();
  return ok ? 0 : fail("the server stopped with an error");
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever the service and its tools write (the database, saves, keys) is
  // its user's alone, files from libraries included.
  ::umask(077);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (sodium_init() < 0) return fail("libsodium could not start");
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (!args.empty() && args[0] == "keygen") return keygen({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "pubkey") return pubkey({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "grant") return grant({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "badge") return badge({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "credit") return credit({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "cashouts") return cashouts({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "signout") return signout({args.begin() + 1, args.end()});
  return serve(args);
}
