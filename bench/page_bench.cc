// Page-shell benchmark: the launcher against a bare WebKitGTK window
// (bare_window), alternately in one run on the same display.
//
//   page_bench --launcher PATH --bare PATH --work DIR [--rounds N] [--idle SECONDS]
//              [--webdriver PATH] [--entries N] [--render-rounds N] [--only start|render]
//
// Start: from spawning the program to its "ready" line on stdout. The
// launcher (a development build run with HALCYON_BENCH_READY=1) prints it once
// the page's start-up task has finished and a frame has been drawn; the bare
// window once its static page has loaded and a frame has been drawn. Each run
// gets fresh HOME and XDG folders, and the launcher an unreachable store
// (127.0.0.1:9), so it shows the catalog compiled into it.
// Memory: `--idle` seconds after "ready", the summed PSS (and RSS) from
// /proc/PID/smaps_rollup of the program and every process under it (WebKit's
// web and network processes). PSS includes a share of the libraries that
// other programs on the machine map too, so it moves with them; the anonymous
// part does not.
// Idle CPU: the CPU time the same processes used during the `--idle`
// seconds, per second.
// One warm-up run of each is not counted; medians, their ratio and
// difference are printed, with the goals: start at most 1.2 times the bare
// window, memory at most the bare window's plus 30 MB. The bare window also
// runs painting without compositing (bare-flat), as the launcher does on a
// machine without a GPU; that comparison is printed without a goal.
// Render: the Store view over a large catalog, timed in the page against the
// floor of writing the same markup with one innerHTML (store_render.h).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "store_render.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::c_strings;
using bench::die;
using bench::median;

constexpr double kStartGoal = 1.2;      // times the bare window
constexpr double kMemoryGoalMb = 30.0;  // over the bare window
constexpr auto kReadyTimeout = std::chrono::seconds(60);

// ---------------------------------------------------------------- /proc

std::optional<pid_t> parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces; the fields after it do not.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  char state = 0;
  pid_t ppid = 0;
  if (!(rest >> state >> ppid)) return std::nullopt;
  return ppid;
}

std::string name_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The process and everything started under it.
std::vector<pid_t> tree_of(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (auto ppid = parent_of(pid)) children.emplace(*ppid, pid);
  }
  std::vector<pid_t> out{root};
  for (size_t i = 0; i < out.size(); ++i) {
    auto [from, to] = children.equal_range(out[i]);
    for (auto it = from; it != to; ++it) out.push_back(it->second);
  }
  return out;
}

struct Memory {
  double pss_mb = 0;
  double rss_mb = 0;
  double anon_mb = 0;  // anonymous PSS: no share of libraries other programs on the machine map too
};

Memory memory_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Memory m;
  std::string key;
  double kb = 0;
  std::string unit;
  while (in >> key) {
    if (key == "Rss:" || key == "Pss:" || key == "Pss_Anon:") {
      in >> kb >> unit;
      (key == "Rss:" ? m.rss_mb : key == "Pss:" ? m.pss_mb : m.anon_mb) = kb / 1024.0;
    } else {
      std::string rest;
      std::getline(in, rest);
    }
  }
  return m;
}

// User and system CPU seconds the process has used so far.
double cpu_seconds_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  // After the name: state, then fields 4..13; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 13; ++i) rest >> field;
  unsigned long long utime = 0, stime = 0;
  if (!(rest >> utime >> stime)) return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double cpu_seconds_of_tree(pid_t root) {
  double total = 0;
  for (pid_t p : tree_of(root)) total += cpu_seconds_of(p);
  return total;
}

bool alive(pid_t pid) {
  // A zombie still has a /proc entry; it holds no memory and counts as gone.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// ---------------------------------------------------------------- one run

struct Sample {
  double start_ms = 0;
  double idle_cpu = 0;  // CPU seconds per second while idle after "ready", all processes summed
  Memory total;
  std::map<std::string, Memory> by_name;  // summed per process name
};

// A child with its stdout on a pipe; stderr goes to a log file.
class Program {
 public:
  Program(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) die("pipe");
    auto args = c_strings(argv), envp = c_strings(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    started_ = Clock::now();
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) die("cannot start " + argv[0]);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Program() {
    stop();
    close(out_);
  }

  // Milliseconds from the start to the "ready" line.
  double wait_ready(const fs::path& log) {
    const auto deadline = Clock::now() + kReadyTimeout;
    while (Clock::now() < deadline) {
      const size_t eol = text_.find('\n');
      if (eol != std::string::npos) {
        const std::string line = text_.substr(0, eol);
        text_.erase(0, eol + 1);
        if (line == "ready") return std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
        if (line.starts_with("not ready")) die(line + " (see " + log.string() + ")");
        continue;
      }
      if (!read_some(100)) die("the program ended before it was ready (see " + log.string() + ")");
    }
    die("no \"ready\" within a minute (see " + log.string() + ")");
  }

  // Waits, still reading what the program prints so it never blocks on the pipe.
  void idle(std::chrono::milliseconds how_long) {
    const auto until = Clock::now() + how_long;
    while (Clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (!read_some(static_cast<int>(std::max<long>(left, 1)))) std::this_thread::sleep_until(until);
    }
    text_.clear();
  }

  pid_t pid() const { return pid_; }

  // Ends the program and the processes under it, and waits until they are gone.
  void stop() {
    if (pid_ <= 0) return;
    const std::vector<pid_t> tree = tree_of(pid_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    for (pid_t p : tree) {
      if (p == pid_) continue;
      while (alive(p) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (alive(p)) kill(p, SIGKILL);
    }
    pid_ = 0;
  }

 private:
  // False once the pipe is closed.
  bool read_some(int timeout_ms) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    text_.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = 0;
  int out_ = -1;
  Clock::time_point started_;
  std::string text_;
};

struct Subject {
  std::string label;
  std::vector<std::string> argv;
  std::vector<Sample> samples;
};

// The environment of one run: this process's, with fresh HOME and XDG folders
// under `root` and the store service at `store_url`.
std::vector<std::string> run_env(const fs::path& root, const std::string& store_url) {
  for (const char* dir : {"home", "data", "config", "cache", "run"}) fs::create_directories(root / dir);
  fs::permissions(root / "run", fs::perms::owner_all);
  std::vector<std::string> env;
  static const std::set<std::string> kReplaced = {
      "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "HALCYON_STORE_URL",
      "HALCYON_PAGE_ORIGINS", "HALCYON_NO_KEYRING", "HALCYON_BENCH_READY", "NO_AT_BRIDGE"};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!kReplaced.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  env.push_back("HOME=" + (root / "home").string());
  env.push_back("XDG_DATA_HOME=" + (root / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
  env.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
  env.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
  env.push_back("HALCYON_STORE_URL=" + store_url);
  // The page may call that store (a development build's connect sources).
  env.push_back("HALCYON_PAGE_ORIGINS=" + store_url);
  env.push_back("HALCYON_NO_KEYRING=1");
  env.push_back("HALCYON_BENCH_READY=1");
  // Both programs alike: no accessibility bus to look for.
  env.push_back("NO_AT_BRIDGE=1");
  return env;
}

Sample run_once(const Subject& who, const fs::path& work, std::chrono::milliseconds idle) {
  const fs::path root = work / "run";
  fs::remove_all(root);
  // Nothing listens on the discard port: the launcher falls back to its own catalog.
  const std::vector<std::string> env = run_env(root, "http://127.0.0.1:9");

  const fs::path log = work / (who.label + ".log");
  Program program(who.argv, env, log);
  Sample s;
  s.start_ms = program.wait_ready(log);
  const double cpu_before = cpu_seconds_of_tree(program.pid());
  program.idle(idle);
  if (idle.count() > 0)
    s.idle_cpu = (cpu_seconds_of_tree(program.pid()) - cpu_before) / (static_cast<double>(idle.count()) / 1000.0);
  for (pid_t p : tree_of(program.pid())) {
    const Memory m = memory_of(p);
    s.total.pss_mb += m.pss_mb;
    s.total.rss_mb += m.rss_mb;
    s.total.anon_mb += m.anon_mb;
    Memory& named = s.by_name[name_of(p)];
    named.pss_mb += m.pss_mb;
    named.rss_mb += m.rss_mb;
  }
  program.stop();
  fs::remove_all(root);
  return s;
}

struct Summary {
  double start_ms, pss_mb, rss_mb, anon_mb, idle_cpu;
};

Summary summarise(const Subject& who) {
  std::vector<double> start, pss, rss, anon, cpu;
  std::map<std::string, std::vector<double>> by_name;
  for (const auto& s : who.samples) {
    start.push_back(s.start_ms);
    pss.push_back(s.total.pss_mb);
    rss.push_back(s.total.rss_mb);
    anon.push_back(s.total.anon_mb);
    cpu.push_back(s.idle_cpu);
    for (const auto& [name, m] : s.by_name) by_name[name].push_back(m.pss_mb);
  }
  std::printf("%-9s start %7.0f ms (", who.label.c_str(), median(start));
  for (size_t i = 0; i < start.size(); ++i) std::printf("%s%.0f", i ? " " : "", start[i]);
  std::printf(")  PSS %6.1f MB  RSS %6.1f MB  anon %6.1f MB  [", median(pss), median(rss), median(anon));
  bool first = true;
  for (const auto& [name, values] : by_name) {
    std::printf("%s%s %.1f", first ? "" : ", ", name.c_str(), median(values));
    first = false;
  }
  std::printf(" MB PSS]  idle CPU %.0f%%\n", 100 * median(cpu));
  return {median(start), median(pss), median(rss), median(anon), median(cpu)};
}

// Start-up and idle memory, the launcher and the bare window alternately.
// The goals are against the bare window as WebKitGTK sets it up by default.
// The launcher paints without compositing on a machine without a GPU, so the
// bare window painting that way is measured too and shown beside it.
void start_and_memory(const std::string& launcher, const std::string& bare, const fs::path& work, int rounds,
                      std::chrono::milliseconds idle) {
  std::vector<Subject> subjects{
      {"launcher", {launcher}, {}}, {"bare", {bare}, {}}, {"bare-flat", {bare, "--no-compositing"}, {}}};
  std::cout << "page start-up and idle memory: launcher vs bare WebKitGTK window (bare-flat: painting without"
               " compositing), "
            << rounds << " rounds after a warm-up" << std::endl;
  for (auto& s : subjects) run_once(s, work, idle);
  const size_t n = subjects.size();
  for (int r = 0; r < rounds; ++r) {
    // Rotate which goes first, so none always runs after another.
    for (size_t k = 0; k < n; ++k) {
      Subject& s = subjects[(static_cast<size_t>(r) + k) % n];
      s.samples.push_back(run_once(s, work, idle));
    }
  }
  const Summary l = summarise(subjects[0]);
  const Summary b = summarise(subjects[1]);
  const Summary f = summarise(subjects[2]);
  const double start_ratio = l.start_ms / b.start_ms;
  const double pss_diff = l.pss_mb - b.pss_mb;
  std::printf("start: %.2fx the bare window (%+.0f ms); goal <= %.1fx: %s\n", start_ratio, l.start_ms - b.start_ms,
              kStartGoal, start_ratio <= kStartGoal ? "met" : "missed");
  std::printf("memory: %+.1f MB PSS (%.2fx; RSS %+.1f MB, anon %+.1f MB) over the bare window; goal <= +%.0f MB: %s\n",
              pss_diff, l.pss_mb / b.pss_mb, l.rss_mb - b.rss_mb, l.anon_mb - b.anon_mb, kMemoryGoalMb,
              pss_diff <= kMemoryGoalMb ? "met" : "missed");
  std::printf("against bare-flat (no goal): start %.2fx (%+.0f ms), memory %+.1f MB PSS (anon %+.1f MB)\n",
              l.start_ms / f.start_ms, l.start_ms - f.start_ms, l.pss_mb - f.pss_mb, l.anon_mb - f.anon_mb);
  // No goal: shown because work done while idle (animations painted in
  // software on a machine without a GPU) slows everything else down.
  std::printf("idle CPU: %.0f%% of a core (bare window %.0f%%)\n", 100 * l.idle_cpu, 100 * b.idle_cpu);
}

}  // namespace

int main(int argc, char** argv) {
  bench::program() = "page_bench";
  std::string launcher, bare, work;
  int rounds = 5;
  double idle_seconds = 3;
  std::string webdriver = "WebKitWebDriver";
  int entries = 2000;
  int render_rounds = 7;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--launcher") launcher = argv[i + 1];
    else if (a == "--bare") bare = argv[i + 1];
    else if (a == "--work") work = argv[i + 1];
    else if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--idle") idle_seconds = std::atof(argv[i + 1]);
    else if (a == "--webdriver") webdriver = argv[i + 1];
    else if (a == "--entries") entries = std::max(2, std::atoi(argv[i + 1]));
    else if (a == "--render-rounds") render_rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--only") only = argv[i + 1];
    else die("unknown option " + a);
  }
  if (launcher.empty() || bare.empty() || work.empty())
    die("usage: page_bench --launcher PATH --bare PATH --work DIR [--rounds N] [--idle SECONDS] [--webdriver PATH]"
        " [--entries N] [--render-rounds N] [--only start|render]");
  if (std::getenv("DISPLAY") == nullptr) die("no DISPLAY (run it under xvfb-run)");
  fs::create_directories(work);
  const auto idle = std::chrono::milliseconds(static_cast<long>(idle_seconds * 1000));

  if (only != "render") start_and_memory(launcher, bare, work, rounds, idle);
  if (only != "start") bench::store_render_bench(launcher, webdriver, work, render_rounds, entries, run_env);
  return 0;
}
