#pragma once
// Small pieces every benchmark here shares.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace bench {

// The program's name for its messages; each benchmark sets it first thing.
inline std::string& program() {
  static std::string name = "bench";
  return name;
}

[[noreturn]] inline void die(const std::string& what) {
  std::cerr << program() << ": " << what << '\n';
  std::exit(1);
}

// A null-terminated array of the strings' C forms, for posix_spawn's argv and
// envp; valid while `v` lives.
inline std::vector<char*> c_strings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench
