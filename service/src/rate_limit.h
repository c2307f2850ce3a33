#pragma once
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace halcyon::store {

// Slows a flood from one client: each key (a client's address) may make
// `burst` requests at once and then one more every `interval`. At most
// `max_keys` clients are followed; while that many are still limited, new
// ones wait too, so a flood from many addresses is slowed as a whole.
class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  RateLimiter(int burst, Clock::duration interval, std::size_t max_keys = 10'000);

  // Nothing when a request from `key` at `now` may go ahead (and counts it);
  // otherwise how long the client should wait. Refused requests count nothing.
  std::optional<std::chrono::seconds> take(const std::string& key, Clock::time_point now = Clock::now());

 private:
  Clock::duration interval_;
  Clock::duration tolerance_;  // how far ahead of now a key may have booked
  std::size_t max_keys_;
  std::mutex mu_;
  // Per key, the time by which all its counted requests are paid off.
  std::unordered_map<std::string, Clock::time_point> paid_off_;
};

}  // namespace halcyon::store
