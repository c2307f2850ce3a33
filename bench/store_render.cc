/*
 * Measures how fast the launcher's Store view renders a large catalog. make_catalog builds a
 * repeatable catalog from one seeded generator, and store_render_bench serves it as JSON from an
 * in-process loopback HTTP server. A Driver then starts WebKitWebDriver, which opens the launcher
 * with that server's URL in its environment. The kMeasure script runs inside the page and returns
 * its timings as one JSON string, whose medians are printed against kRenderGoal. The server must
 * already be listening before the Driver starts, and the Driver is destroyed, ending its session
 * and process, before the server stops.
 */
#include "store_render.h"

#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "bench_util.h"
#include "support/json.h"

namespace bench {

namespace {

namespace fs = std::filesystem;
using halcyon::json;

// Upper bound on an operation's median time divided by its floor's median time; a ratio exactly
// equal to it still counts as met.
constexpr double kRenderGoal = 1.5;  // times the floor

// ---------------------------------------------------------------- the catalog

// A fixed pseudo-random sequence, so every run sees the same catalog.
struct Lcg {
  // The whole generator state; its seed decides every catalog value, and so does the order of
  // every pick call below, so adding or moving one call changes all later entries.
  std::uint32_t s;
  // Wraps modulo 2^32 through unsigned overflow, which is well defined for std::uint32_t.
  std::uint32_t next() { return s = s * 1664525u + 1013904223u; }
  // Drops the low 8 bits, which in a power-of-two-modulus linear congruential generator repeat
  // with short periods, then reduces modulo n; results lie in 0..n-1 and n must be nonzero.
  std::size_t pick(std::size_t n) { return (next() >> 8) % n; }
};

const std::vector<std::string> kWords = {
    "Crimson", "Harbor", "Hollow", "Signal", "Ember",   "Drift",  "Atlas",  "Rune",    "Static", "Orbit",
    "Pale",    "Tide",   "Iron",   "Garden", "Lantern", "Echo",   "Frost",  "Cinder",  "Vale",   "Circuit",
    "Velvet",  "Storm",  "Quiet",  "Meadow", "Falcon",  "Shard",  "Beacon", "Thicket", "Arc",    "Marrow"};
// Tags are drawn with repetition, so one game can carry the same tag twice.
const std::vector<std::string> kTags = {
    "Action", "Adventure", "RPG",       "Strategy",   "Puzzle",   "Platformer", "Roguelike",  "Racing",
    "Shooter", "Simulation", "Sandbox", "Survival",   "Horror",   "Story Rich", "Pixel Art",  "Turn-Based",
    "Open World", "Metroidvania", "City Builder", "Card Game", "Stealth", "Tactical", "Sci-fi", "Fantasy",
    "Singleplayer", "Multiplayer", "Local Co-op", "2D", "3D", "Family", "Classic", "Indie", "Free", "Demo"};

// Fields shared by both kinds of entry; appending the index i makes every title distinct even when
// the two drawn words repeat.
json entry_common(Lcg& r, std::size_t i) {
  json g;
  g["title"] = kWords[r.pick(kWords.size())] + " " + kWords[r.pick(kWords.size())] + " " + std::to_string(i);
  g["developer"] = kWords[r.pick(kWords.size())] + " Studio";
  g["tagline"] = "A game about " + kWords[r.pick(kWords.size())] + " and " + kWords[r.pick(kWords.size())] + ".";
  json tags = json::array();
  // 3 + pick(5) gives 3 to 7 tags.
  const std::size_t n = 3 + r.pick(5);
  for (std::size_t k = 0; k < n; ++k) tags.push_back(kTags[r.pick(kTags.size())]);
  g["tags"] = tags;
  char date[16];
  // Month 1..12 and day 1..28, so every generated day exists in every month, and the year is one
  // of 14 consecutive years; the 16-byte buffer holds the ten characters plus the terminator.
  std::snprintf(date, sizeof date, "%04zu-%02zu-%02zu", 2012 + r.pick(14), 1 + r.pick(12), 1 + r.pick(28));
  g["release_date"] = date;
  g["cover"] = "https://img.invalid/bench/" + std::to_string(i) + ".jpg";
  return g;
}

// The id is set first and update() then adds the shared fields from entry_common.
json store_game(Lcg& r, std::size_t i) {
  json g = {{"id", "bench-" + std::to_string(i)}};
  g.update(entry_common(r, i));
  // About one game in three is paid, and only paid games can be preorders, about one in ten of
  // them.
  const bool paid = r.pick(3) == 0;
  g["price"] = {{"amount", paid ? "9.99" : "0"}, {"currency", "USD"}};
  g["status"] = paid && r.pick(10) == 0 ? "preorder" : "available";
  g["version"] = "1.0";
  // Sizes from 100 to 4099 MB.
  g["size_mb"] = 100 + r.pick(4000);
  g["exe"] = "game.exe";
  g["download"] = "https://downloads.invalid/" + std::to_string(i) + ".zip";
  // About one game in four is marked open source; the others have no open_source key at all.
  if (r.pick(4) == 0) g["open_source"] = true;
  return g;
}

// Product numbers start at 1200000000 for i = 0, giving ids such as "gog-1200000000".
json gog_entry(Lcg& r, std::size_t i) {
  const std::string product = std::to_string(1'200'000'000 + i);
  json g = {{"id", "gog-" + product}};
  // Numbered apart from the store games: a GOG entry titled like a store game is not listed.
  g.update(entry_common(r, 100000 + i));
  // Price in cents from 199 to 5998, printed with two decimals: 1234 cents gives "12.34".
  const int cents = 199 + static_cast<int>(r.pick(5800));
  char price[16];
  std::snprintf(price, sizeof price, "%d.%02d", cents / 100, cents % 100);
  g["price"] = {{"amount", price}, {"currency", "USD"}};
  if (r.pick(4) == 0) {
    // For about a quarter of entries, a base price near double the price: 1234 cents gives 1234 /
    // 50 = 24 and so "24.99", shown with a "-50%" discount.
    g["base_price"] = std::to_string(cents / 50) + ".99";
    g["discount"] = "-50%";
  }
  // Ratings from 3.0 to 5.0 in steps of 0.1.
  g["rating"] = 3.0 + static_cast<double>(r.pick(21)) / 10.0;
  g["reviews"] = r.pick(50000);
  // About a third of entries get rank 999, the rest rank 1 + i.
  g["gog"] = {{"id", product}, {"url", "https://www.gog.invalid/en/game/" + product}, {"rank", r.pick(3) == 0 ? std::size_t{999} : 1 + i}};
  return g;
}

// The three documents the loopback server returns, each dumped to text once before serving.
struct Catalog {
  json store;
  json gog;
  json discover;
};

// Splits entries between the two sources, with any odd one going to GOG: 1001 entries give 500
// store games and 501 GOG entries. The discover lists are drawn after all games, from the same
// generator, and refer to every 3rd, 7th and 11th store game.
Catalog make_catalog(int entries) {
  Lcg r{20250115};
  Catalog c;
  json games = json::array();
  json gog = json::array();
  const auto half = static_cast<std::size_t>(entries / 2);
  for (std::size_t i = 0; i < half; ++i) games.push_back(store_game(r, i));
  for (std::size_t i = 0; i < static_cast<std::size_t>(entries) - half; ++i) gog.push_back(gog_entry(r, i));
  // "bench-0" exists only when half is at least 1.
  c.store = {{"version", 1}, {"featured", "bench-0"}, {"games", games}};
  c.gog = {{"games", gog}};
  json popular = json::array(), trending = json::array(), owned = json::array();
  for (std::size_t i = 0; i < half; i += 3) popular.push_back({{"game", "bench-" + std::to_string(i)}, {"players", 1 + r.pick(40)}, {"seconds", r.pick(400000)}});
  for (std::size_t i = 0; i < half; i += 7) trending.push_back({{"game", "bench-" + std::to_string(i)}, {"players", 1 + r.pick(12)}});
  for (std::size_t i = 0; i < half; i += 11) owned.push_back({{"game", "bench-" + std::to_string(i)}, {"n", 1 + r.pick(30)}});
  c.discover = {{"popular", popular}, {"trending", trending}, {"owned", owned}, {"also", json::array()}};
  return c;
}

// ---------------------------------------------------------------- processes and ports

int free_port() {
  // Binds port 0 on the loopback address so the kernel chooses a free port, reads the chosen port
  // back with getsockname, releases the socket and returns the port in host byte order.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    die("no free port");
  close(fd);
  return ntohs(a.sin_port);
}

// Starts argv[0], searched on PATH, with exactly env as its environment and with stdout and stderr
// both going to log, which is truncated first. The open onto descriptor 1 must precede the dup2
// onto 2, since file actions run in order; a failed spawn ends the run through die.
pid_t spawn_logged(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log) {
  auto args = c_strings(argv), envp = c_strings(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) die("cannot start " + argv[0]);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// One WebDriver session on the launcher.
class Driver {
 public:
  // port_ is declared before client_, so it is initialized first and client_ is built with the
  // same port WebDriver is told to listen on.
  Driver(const std::string& webdriver, const std::string& launcher, const std::vector<std::string>& env,
         const fs::path& log)
      : port_(free_port()), client_("127.0.0.1", port_) {
    pid_ = spawn_logged({webdriver, "--port=" + std::to_string(port_)}, env, log);
    client_.set_read_timeout(std::chrono::minutes(10));
    // Polls /status every 100 ms until WebDriver answers or 15 seconds pass.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!client_.Get("/status")) {
      if (std::chrono::steady_clock::now() > deadline) die("WebKitWebDriver did not start (see " + log.string() + ")");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Asks WebDriver to launch the launcher binary itself, with --automation, in place of a
    // browser.
    json caps = {{"capabilities",
                  {{"alwaysMatch",
                    {{"browserName", "Halcyon"},
                     {"webkitgtk:browserOptions", {{"binary", launcher}, {"args", json::array({"--automation"})}}}}}}}};
    session_ = call("POST", "/session", caps)["sessionId"].get<std::string>();
    // The script timeout of 600000 ms is ten minutes, matching the client's read timeout so
    // neither cuts off a long measurement before the other.
    call("POST", "/session/" + session_ + "/timeouts", {{"script", 600000}});
  }
  // Deletes the session only if one was created, then stops WebDriver and reaps it so no child
  // process is left behind.
  ~Driver() {
    if (!session_.empty()) client_.Delete("/session/" + session_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  // The script's result is whatever it passes to its last argument, the completion callback
  // WebDriver appends after args.
  json execute_async(const std::string& script, const json& args) {
    return call("POST", "/session/" + session_ + "/execute/async", {{"script", script}, {"args", args}});
  }

 private:
  // POST sends body as JSON; any other method is sent as a GET. Every WebDriver answer wraps its
  // result in "value", and a missing answer, a body without "value" or a status other than 200
  // ends the run, quoting the error's message when one is given.
  json call(const std::string& method, const std::string& path, const json& body) {
    auto res = method == "POST" ? client_.Post(path, body.dump(), "application/json") : client_.Get(path);
    if (!res) die("WebDriver " + path + ": no answer");
    auto doc = halcyon::parse_json(res->body);
    if (!doc || !doc->contains("value")) die("WebDriver " + path + ": " + res->body);
    const json& v = (*doc)["value"];
    if (res->status != 200) die("WebDriver " + path + ": " + v.value("message", res->body));
    return v;
  }

  int port_;
  httplib::Client client_;
  pid_t pid_ = 0;
  std::string session_;
};

// Runs in the page: waits for the whole catalog, then times each operation
// and its floor in turn. The floor writes the same final markup into a twin
// of the view, shown in its place, so both pay the same style and layout.
constexpr char kMeasure[] = R"js(
const rounds = arguments[0];
const want = arguments[1];
const done = arguments[arguments.length - 1];
(async () => {
  await catalogReady;
  for (let i = 0; i < 600 && !(catalog.games.length >= want && disc.popular.length); i++) {
    await new Promise((r) => setTimeout(r, 100));
  }
  if (catalog.games.length < want) throw new Error('the catalog has ' + catalog.games.length + ' entries');
  show('store');
  const view = document.getElementById('view-store');
  const twin = document.createElement('section');
  twin.className = 'view';
  document.getElementById('main').appendChild(twin);
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const timed = (f) => {
    const t0 = performance.now();
    f();
    void document.body.offsetHeight;
    return performance.now() - t0;
  };
  const floor = (html) => {
    view.classList.remove('on');
    twin.classList.add('on');
    void document.body.offsetHeight;
    const ms = timed(() => { twin.innerHTML = html; });
    twin.innerHTML = '';
    twin.classList.remove('on');
    view.classList.add('on');
    return ms;
  };
  const q = document.getElementById('browse-q');
  const type = (v) => { q.value = v; q.dispatchEvent(new Event('input')); };
  const r = { store: [], storeFloor: [], key: [], keyFloor: [], tiles: 0, grid: 0 };
  type('');
  await frame();
  for (let i = 0; i < rounds; i++) {
    r.store.push(timed(() => renderStore()));
    const html = view.innerHTML;
    r.tiles = view.querySelectorAll('.tile').length;
    await frame();
    r.storeFloor.push(floor(html));
    await frame();
    r.key.push(timed(() => type('e')));
    const browseHtml = document.getElementById('browse').outerHTML;
    r.grid = document.querySelectorAll('#store-grid .tile').length;
    await frame();
    r.keyFloor.push(floor(browseHtml));
    type('');
    await frame();
  }
  return r;
})().then((r) => done(JSON.stringify(r)), (e) => done('error: ' + e));
)js";

// Converts a JSON array of numbers to doubles; a non-numeric element makes get throw.
std::vector<double> numbers(const json& list) {
  std::vector<double> out;
  for (const auto& v : list) out.push_back(v.get<double>());
  return out;
}

}  // namespace

// Runs one measurement end to end; work/render is removed before the launcher starts and again
// afterwards, so each run begins with an empty folder tree.
void store_render_bench(const std::string& launcher, const std::string& webdriver, const fs::path& work, int rounds,
                        int entries, const LauncherEnv& env) {
  const Catalog catalog = make_catalog(entries);
  // Dumped once, so each request sends the same prepared text.
  const std::string store_doc = catalog.store.dump();
  const std::string gog_doc = catalog.gog.dump();
  const std::string discover_doc = catalog.discover.dump();

  httplib::Server store;
  // Adds the CORS header to every answer after routing, so the page, loaded from another origin,
  // may read these JSON documents.
  store.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_header("Access-Control-Allow-Origin", "*");
  });
  store.Get("/catalog.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(store_doc, "application/json");
  });
  store.Get("/gog", [&](const httplib::Request& req, httplib::Response& res) {
    // A request with a q parameter gets an empty list, so only the plain listing returns the GOG
    // entries.
    res.set_content(req.has_param("q") ? std::string(R"({"games":[]})") : gog_doc, "application/json");
  });
  store.Get("/discover", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(discover_doc, "application/json");
  });
  // Binding first yields the port, and so the URL, before the serving thread starts listening; the
  // Driver below starts only after both.
  const int port = store.bind_to_any_port("127.0.0.1");
  if (port <= 0) die("the loopback store cannot listen");
  std::thread serving([&] { store.listen_after_bind(); });
  const std::string store_url = "http://127.0.0.1:" + std::to_string(port);

  const fs::path root = work / "render";
  fs::remove_all(root);
  std::string result;
  {
    // The block ends the session and the WebDriver process before the server is stopped.
    Driver driver(webdriver, launcher, env(root, store_url), work / "render-webdriver.log");
    // The script receives the round count and the number of entries it must see loaded before
    // timing.
    result = driver.execute_async(kMeasure, json::array({rounds, entries})).get<std::string>();
  }
  store.stop();
  serving.join();
  fs::remove_all(root);
  // The script turns any failure into a string starting with "error".
  if (result.starts_with("error")) die("store render: " + result);
  const json r = *halcyon::parse_json(result);

  const double store_ms = median(numbers(r["store"]));
  const double store_floor = median(numbers(r["storeFloor"]));
  const double key_ms = median(numbers(r["key"]));
  const double key_floor = median(numbers(r["keyFloor"]));
  std::printf("store view over %d entries (%d tiles; Browse keystroke: %d tiles), medians of %d rounds:\n", entries,
              r["tiles"].get<int>(), r["grid"].get<int>(), rounds);
  // Prints one result line: 12.0 ms against a 10.0 ms floor is 1.20x, which meets a 1.5x goal.
  const auto line = [](const char* what, double ms, double floor) {
    const double ratio = ms / floor;
    std::printf("%-16s %7.1f ms  floor %7.1f ms  %.2fx; goal <= %.1fx: %s\n", what, ms, floor, ratio, kRenderGoal,
                ratio <= kRenderGoal ? "met" : "missed");
  };
  line("renderStore", store_ms, store_floor);
  line("Browse keystroke", key_ms, key_floor);
}

}  // namespace bench
