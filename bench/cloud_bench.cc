// Cloud-save packing benchmark: pack_save_folder against Info-ZIP's
// `zip -6 -r -q` on the same save folder, measured alternately in one run.
//
//   cloud_bench --work DIR [--rounds N]
//
// The save folder (about 4 MB in about 400 files: the record files, settings
// and many replay files of partly repetitive binary data) is generated into
// DIR. Medians of wall and CPU time are printed with their ratios, the two
// archives' sizes, and each packer's peak memory in a process of its own
// (files are streamed into the archive file, never held whole).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "host/play/cloud_archive.h"

#include "bench_util.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::die;
using bench::median;

struct Run {
  double seconds = 0;
  double cpu = 0;
  long peak_kb = 0;  // the process's own peak resident memory
};

double cpu_seconds(const struct rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Run spawn_in(const fs::path& cwd, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) die("cannot start " + argv[0]);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) die("wait4");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(argv[0] + " failed");
  return {seconds, cpu_seconds(usage), usage.ru_maxrss};
}

// Our packing in a process of its own, for its peak memory.
Run pack_in_child(const fs::path& save, const fs::path& out) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) _exit(halcyon::pack_save_folder(save, out) ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) die("wait4");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("pack failed");
  return {std::chrono::duration<double>(Clock::now() - start).count(), cpu_seconds(usage), usage.ru_maxrss};
}

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Replays: frames of positions and inputs that change a little each frame,
// so they compress the way recorded play does (about 2:1 to 4:1).
std::string replay(std::mt19937_64& rng, std::size_t frames) {
  std::string out = "GHST";
  float x = 0, y = 0, z = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    x += static_cast<float>(rng() % 100) / 1000.0f;
    y += static_cast<float>(rng() % 7) / 100.0f;
    z = static_cast<float>(rng() % 3);
    const std::uint32_t input = (rng() % 16 == 0) ? static_cast<std::uint32_t>(rng()) : 0x0101;
    char frame[16];
    std::memcpy(frame, &x, 4);
    std::memcpy(frame + 4, &y, 4);
    std::memcpy(frame + 8, &z, 4);
    std::memcpy(frame + 12, &input, 4);
    out.append(frame, sizeof frame);
  }
  return out;
}

void generate(const fs::path& save) {
  fs::remove_all(save);
  std::mt19937_64 rng(20240611);
  std::string records = "SREC" + std::string(24, '\0');
  for (int i = 0; i < 64; ++i) {
    std::string record(80, '\0');
    const float time = 30.0f + static_cast<float>(rng() % 6000) / 100.0f;
    std::memcpy(record.data(), &time, 4);
    record[4] = static_cast<char>(rng() % 5);
    records += record;
  }
  write(save / "records.dat", records);
  write(save / "shards.dat", std::string(64, '\x02'));
  write(save / "story.dat", std::string("\x0f\0\0\0", 4));
  std::string settings;
  for (int i = 0; i < 120; ++i) settings += "option_" + std::to_string(i) + " = " + std::to_string(rng() % 1000) + "\n";
  write(save / "settings.txt", settings);
  std::uint64_t bytes = records.size() + 64 + 4 + settings.size();
  int files = 4;
  // Best and recent runs per map, a few maps with many attempts.
  for (int map = 0; map < 64; ++map) {
    for (int run = 0; run < 6; ++run, ++files) {
      const std::string ghost = replay(rng, 200 + rng() % 1400);
      bytes += ghost.size();
      write(save / "ghosts" / (run == 0 ? "map" + std::to_string(map) + ".ghost"
                                         : "recent/map" + std::to_string(map) + "-" + std::to_string(run) + ".ghost"),
            ghost);
    }
  }
  std::cout << "save folder: " << files << " files, " << bytes / 1000 << " kB\n";
}

}  // namespace

int main(int argc, char** argv) {
  bench::program() = "cloud_bench";
  fs::path work;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--work") {
      work = argv[i + 1];
    } else if (flag == "--rounds") {
      rounds = std::stoi(argv[i + 1]);
    } else {
      die("unknown option " + flag);
    }
  }
  if (work.empty()) die("usage: cloud_bench --work DIR [--rounds N]");
  fs::create_directories(work);
  work = fs::absolute(work);
  const fs::path save = work / "save";
  const fs::path zip_out = work / "zip-6.zip";
  const fs::path ours_out = work / "ours.zip";
  generate(save);

  std::vector<double> ours_wall, ours_cpu, zip_wall, zip_cpu;
  std::size_t ours_size = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      if ((k + round) % 2 == 0) {
        struct rusage before {}, after {};
        getrusage(RUSAGE_THREAD, &before);
        const auto start = Clock::now();
        auto packed = halcyon::pack_save_folder(save, ours_out);
        if (!packed) die("pack: " + packed.error());
        ours_wall.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        getrusage(RUSAGE_THREAD, &after);
        ours_cpu.push_back(cpu_seconds(after) - cpu_seconds(before));
        ours_size = fs::file_size(ours_out);
      } else {
        fs::remove(zip_out);
        Run r = spawn_in(save, {"zip", "-6", "-r", "-q", zip_out.string(), "."});
        zip_wall.push_back(r.seconds);
        zip_cpu.push_back(r.cpu);
      }
    }
    std::printf("round %d  ours %.4f s  zip -6 %.4f s\n", round + 1, ours_wall.back(), zip_wall.back());
  }
  const std::size_t zip_size = fs::file_size(zip_out);
  const Run ours_alone = pack_in_child(save, ours_out);
  fs::remove(zip_out);
  const Run zip_alone = spawn_in(save, {"zip", "-6", "-r", "-q", zip_out.string(), "."});
  fs::remove(zip_out);
  fs::remove(ours_out);
  fs::remove_all(save);

  std::printf("\nmedians over %d rounds: ours %.4f s (cpu %.4f s), zip -6 -r -q %.4f s (cpu %.4f s)\n", rounds,
              median(ours_wall), median(ours_cpu), median(zip_wall), median(zip_cpu));
  std::printf("archive size: ours %zu bytes, zip %zu bytes (ratio %.3f)\n", ours_size, zip_size,
              static_cast<double>(ours_size) / static_cast<double>(zip_size));
  std::printf("wall ratio ours/zip   %.2f\n", median(ours_wall) / median(zip_wall));
  std::printf("cpu ratio ours/zip    %.2f\n", median(ours_cpu) / median(zip_cpu));
  std::printf("peak memory: ours %ld kB, zip %ld kB (ratio %.2f)\n", ours_alone.peak_kb, zip_alone.peak_kb,
              static_cast<double>(ours_alone.peak_kb) / static_cast<double>(zip_alone.peak_kb));
  return 0;
}
