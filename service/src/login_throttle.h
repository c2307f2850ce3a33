#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace halcyon::store {

// Slows password guessing: a key (an e-mail, a client's address) with
// `max_failures` failed sign-ins within `window` seconds is refused until the
// oldest of them is `window` old. Times are seconds since 1970, given by the
// caller. Memory is bounded by `max_events` failures in all; past that the
// oldest are forgotten.
class LoginThrottle {
 public:
  LoginThrottle(int max_failures, std::int64_t window, std::size_t max_events = 200'000);

  // Seconds until `key` may try again, or nothing when it may now.
  std::optional<std::int64_t> wait(const std::string& key, std::int64_t now);
  void failed(const std::string& key, std::int64_t now);
  // A successful sign-in clears its e-mail's count.
  void forget(const std::string& key);

 private:
  void expire(std::int64_t now);
  void drop_oldest();

  std::size_t max_failures_;
  std::int64_t window_;
  std::size_t max_events_;
  std::mutex mu_;
  // Per key, the times of its recent failures, oldest first, at most
  // max_failures_ of them.
  std::unordered_map<std::string, std::deque<std::int64_t>> failures_;
  // Every counted failure in time order, to expire keys without a scan.
  std::deque<std::pair<std::int64_t, std::string>> events_;
};

}  // namespace halcyon::store
