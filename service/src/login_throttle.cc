/*
 * Implements the sign-in throttle with two structures behind one mutex: each key's recent failure
 * times, and one time-ordered queue of all failures. Every locked call except forget first expires
 * queue entries older than the window, trimming the matching key as it goes.
 */
#include "login_throttle.h"

namespace halcyon::store {

LoginThrottle::LoginThrottle(int max_failures, std::int64_t window, std::size_t max_events)
    : max_failures_(static_cast<std::size_t>(max_failures)), window_(window), max_events_(max_events) {}

// Removes the oldest counted failure from the queue and from its key, when
// the key still holds it (a key keeps only its newest failures).
void LoginThrottle::drop_oldest() {
  auto [time, key] = std::move(events_.front());
  events_.pop_front();
  auto it = failures_.find(key);
  if (it == failures_.end()) return;
  if (!it->second.empty() && it->second.front() <= time) it->second.pop_front();
  if (it->second.empty()) failures_.erase(it);
}

void LoginThrottle::expire(std::int64_t now) {
  while (!events_.empty() && events_.front().first <= now - window_) drop_oldest();
}

std::optional<std::int64_t> LoginThrottle::wait(const std::string& key, std::int64_t now) {
  std::lock_guard lock(mu_);
  expire(now);
  auto it = failures_.find(key);
  if (it == failures_.end() || it->second.size() < max_failures_) return std::nullopt;
  // With a window of 900, the oldest counted failure at 1000 and now at 1200, the wait is 700.
  return it->second.front() + window_ - now;
}

void LoginThrottle::failed(const std::string& key, std::int64_t now) {
  std::lock_guard lock(mu_);
  expire(now);
  auto& times = failures_[key];
  times.push_back(now);
  if (times.size() > max_failures_) times.pop_front();
  events_.emplace_back(now, key);
  while (events_.size() > max_events_) drop_oldest();
}

void LoginThrottle::forget(const std::string& key) {
  std::lock_guard lock(mu_);
  // The key's queue entries stay behind; drop_oldest skips them once the key is gone.
  failures_.erase(key);
}

}  // namespace halcyon::store
