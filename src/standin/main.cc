// halcyon-standin: behaves like the maker's game as far as the launcher can
// tell. It records one run in the save folder, then plays until it is told to
// stop (SIGTERM or SIGINT, a stop file) or its time is up.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/play/save_format.h"

namespace fs = std::filesystem;
namespace sf = halcyon::save_format;

namespace {

const char* kUsage =
    "usage: halcyon-standin [--save DIR] [--demo] [--level N] [--time SECONDS] [--medal N]\n"
    "                       [--runs N] [--shards N,N,...] [--story STEP,...] [--no-save]\n"
    "                       [--run-seconds SECONDS] [--save-file PATH] [--stop-file PATH]\n"
    "  Records a run of map N (default 1) in DIR (default: \"save\" beside this program):\n"
    "  best time, medal and run count; --shards gives shard counts of maps 1, 2, ...;\n"
    "  --story sets story bits. --demo writes the demo's 4-slot records file.\n"
    "  Runs for --run-seconds, default $HALCYON_STANDIN_SECONDS or 3, and stops early on\n"
    "  SIGTERM, SIGINT or once the --stop-file (default $HALCYON_STANDIN_STOP_FILE) exists.\n"
    "  The run is saved at once, or once the --save-file (default $HALCYON_STANDIN_SAVE_FILE)\n"
    "  exists; a game that stops before then saves nothing.\n";

struct Options {
  fs::path save;
  bool demo = false;
  bool write_save = true;
  std::size_t level = 1;
  float time = 52.25f;
  unsigned medal = 2;
  std::uint32_t runs = 1;
  std::vector<unsigned> shards{2};
  std::vector<unsigned> story{1};
  double run_seconds = 3;
  std::optional<fs::path> save_file;
  std::optional<fs::path> stop_file;
};

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

std::vector<unsigned> number_list(const std::string& text) {
  std::vector<unsigned> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    if (!part.empty()) out.push_back(static_cast<unsigned>(std::stoul(part)));
  }
  return out;
}

fs::path own_folder() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : self.parent_path();
}

Options parse(int argc, char** argv) {
  Options o;
  if (const char* secs = std::getenv("HALCYON_STANDIN_SECONDS"); secs != nullptr && *secs != '\0') {
    o.run_seconds = std::stod(secs);
  }
  // The launcher starts the game without arguments; tests steer it this way.
  if (const char* save = std::getenv("HALCYON_STANDIN_SAVE_FILE"); save != nullptr && *save != '\0') {
    o.save_file = fs::path(save);
  }
  if (const char* stop = std::getenv("HALCYON_STANDIN_STOP_FILE"); stop != nullptr && *stop != '\0') {
    o.stop_file = fs::path(stop);
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
      return args[++i];
    };
    if (a == "--help") throw std::invalid_argument("help");
    else if (a == "--save") o.save = value();
    else if (a == "--demo") o.demo = true;
    else if (a == "--no-save") o.write_save = false;
    else if (a == "--level") o.level = std::stoul(value());
    else if (a == "--time") o.time = std::stof(value());
    else if (a == "--medal") o.medal = static_cast<unsigned>(std::stoul(value()));
    else if (a == "--runs") o.runs = static_cast<std::uint32_t>(std::stoul(value()));
    else if (a == "--shards") o.shards = number_list(value());
    else if (a == "--story") o.story = number_list(value());
    else if (a == "--run-seconds") o.run_seconds = std::stod(value());
    else if (a == "--save-file") o.save_file = fs::path(value());
    else if (a == "--stop-file") o.stop_file = fs::path(value());
    else throw std::invalid_argument("unknown argument " + a);
  }
  const std::size_t slots = o.demo ? sf::kDemoSlots : sf::kSlots;
  if (o.level >= slots) throw std::invalid_argument("--level must be below " + std::to_string(slots));
  if (o.medal > 255) throw std::invalid_argument("--medal must be below 256");
  for (unsigned s : o.shards) {
    if (s > 255) throw std::invalid_argument("--shards values must be below 256");
  }
  for (unsigned s : o.story) {
    if (s > 31) throw std::invalid_argument("--story steps must be below 32");
  }
  if (o.save.empty()) o.save = own_folder() / "save";
  return o;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

void write_all(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
}

// Adds this run to what the save already holds, the way the game keeps its
// best times, best medals and totals.
void record_run(const Options& o) {
  fs::create_directories(o.save / sf::kGhosts);
  const std::size_t slots = o.demo ? sf::kDemoSlots : sf::kSlots;

  std::string records = read_all(o.save / sf::kRecords);
  if (!sf::has_signature(records) || records.size() < sf::kHeaderSize) records.assign(sf::kSignature);
  if (records.size() < sf::records_length(slots)) records.resize(sf::records_length(slots), '\0');
  const std::size_t at = sf::record_offset(o.level);
  const float best = sf::load_f32(records, at + sf::kTimeOffset);
  if (o.time > 0 && (!(best > 0) || o.time < best)) sf::store_f32(records, at + sf::kTimeOffset, o.time);
  auto& medal = reinterpret_cast<unsigned char&>(records[at + sf::kMedalOffset]);
  medal = static_cast<unsigned char>(std::max<unsigned>(medal, o.medal));
  sf::store_u32(records, at + sf::kCountOffset, sf::load_u32(records, at + sf::kCountOffset) + o.runs);
  const auto level = static_cast<std::int32_t>(o.level);
  if (sf::load_i32(records, sf::kProgressOffset) < level) {
    sf::store_u32(records, sf::kProgressOffset, static_cast<std::uint32_t>(level));
  }
  write_all(o.save / sf::kRecords, records);

  std::string shards = read_all(o.save / sf::kShards);
  if (shards.size() < slots) shards.resize(slots, '\0');
  for (std::size_t map = 1; map <= o.shards.size() && map < shards.size(); ++map) {
    auto& have = reinterpret_cast<unsigned char&>(shards[map]);
    have = static_cast<unsigned char>(std::max<unsigned>(have, o.shards[map - 1]));
  }
  write_all(o.save / sf::kShards, shards);

  std::uint32_t story = sf::story_mask(read_all(o.save / sf::kStory));
  for (unsigned step : o.story) story |= std::uint32_t{1} << step;
  std::string story_bytes(4, '\0');
  sf::store_u32(story_bytes, 0, story);
  write_all(o.save / sf::kStory, story_bytes);

  if (!fs::exists(o.save / sf::kSettings)) write_all(o.save / sf::kSettings, "volume=80\nfullscreen=0\n");
  std::ostringstream ghost;
  ghost << "ghost of map " << o.level << " in " << o.time << " seconds\n";
  write_all(o.save / sf::kGhosts / sf::ghost_name(o.level), ghost.str());
}

bool exists(const std::optional<fs::path>& file) {
  std::error_code ec;
  return file && fs::exists(*file, ec);
}

// Plays until `done` holds or the time is up; false when told to stop or out
// of time first.
template <typename Done>
bool play_until(const Options& o, std::chrono::steady_clock::time_point until, Done done) {
  for (;;) {
    if (done()) return true;
    if (g_stop != 0 || exists(o.stop_file) || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  Options options;
  try {
    options = parse(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "halcyon-standin: " << e.what() << '\n' << kUsage;
    return 2;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(options.run_seconds));
  if (options.write_save && (!options.save_file || play_until(options, until, [&] { return exists(options.save_file); }))) {
    try {
      record_run(options);
    } catch (const std::exception& e) {
      std::cerr << "halcyon-standin: " << e.what() << '\n';
      return 1;
    }
  }
  play_until(options, until, [] { return false; });
  return 0;
}
