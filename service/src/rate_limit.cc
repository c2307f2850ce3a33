/*
 * Each allowed request pushes its key's paid-off time one interval later. A request is refused
 * while that time lies more than burst - 1 intervals ahead of now.
 */
#include "rate_limit.h"

#include <algorithm>

namespace halcyon::store {

RateLimiter::RateLimiter(int burst, Clock::duration interval, std::size_t max_keys)
    : interval_(interval), tolerance_(interval * std::max(burst - 1, 0)), max_keys_(max_keys) {}

std::optional<std::chrono::seconds> RateLimiter::take(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = paid_off_.find(key);
  if (it == paid_off_.end()) {
    // Only keys whose paid-off time has passed are dropped, since such a key behaves like a new
    // one.
    if (paid_off_.size() >= max_keys_) std::erase_if(paid_off_, [&](const auto& e) { return e.second <= now; });
    // If the table is still full, a new key gets a fixed wait of one interval plus a second.
    if (paid_off_.size() >= max_keys_) return std::chrono::duration_cast<std::chrono::seconds>(interval_) + std::chrono::seconds(1);
    it = paid_off_.emplace(key, now).first;
  }
  Clock::time_point start = std::max(it->second, now);
  if (start - now > tolerance_) {
    auto wait = start - now - tolerance_;
    return std::chrono::ceil<std::chrono::seconds>(wait);
  }
  it->second = start + interval_;
  return std::nullopt;
}

}  // namespace halcyon::store
