/*
 * Tracks, per account, the bytes reserved by uploads still arriving, in a map guarded by one
 * mutex. A Hold returned by reserve gives its bytes back when it is destroyed or replaced by a
 * move.
 */
#include "quota.h"

#include <algorithm>
#include <utility>

namespace halcyon::store {

Quota::Hold::Hold(Hold&& other) noexcept
    : quota_(std::exchange(other.quota_, nullptr)), account_(other.account_), bytes_(std::exchange(other.bytes_, 0)) {}

Quota::Hold& Quota::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    // Any bytes this hold already had are given back before it takes over the other's.
    release();
    quota_ = std::exchange(other.quota_, nullptr);
    account_ = other.account_;
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

Quota::Hold::~Hold() { release(); }

void Quota::Hold::release() {
  if (!quota_ || bytes_ == 0) return;
  std::lock_guard lock(quota_->mu_);
  auto it = quota_->held_.find(account_);
  // min keeps the count from wrapping below zero. An account whose held bytes reach zero leaves
  // the map, so the map does not grow.
  if (it != quota_->held_.end() && (it->second -= std::min(it->second, bytes_)) == 0) quota_->held_.erase(it);
  quota_ = nullptr;
  bytes_ = 0;
}

Quota::Hold Quota::reserve(std::int64_t account, std::uint64_t stored, std::uint64_t wanted) {
  std::lock_guard lock(mu_);
  std::uint64_t& held = held_[account];
  std::uint64_t used = stored + held;
  // With limit 100, stored 70 and 20 held, room is 10, so wanting 50 holds 10. When stored is
  // above the limit, room is 0 instead of wrapping.
  std::uint64_t room = used >= limit_ ? 0 : limit_ - used;
  std::uint64_t bytes = std::min(wanted, room);
  held += bytes;
  // operator[] inserted the entry above, so it is erased when nothing was held.
  if (held == 0) held_.erase(account);
  return Hold(this, account, bytes);
}

}  // namespace halcyon::store
