#pragma once
#include <cstdint>
#include <map>
#include <mutex>

namespace halcyon::store {

// Bytes each account may keep, uploads still arriving included, so that
// parallel uploads cannot pass the limit together.
class Quota {
 public:
  explicit Quota(std::uint64_t limit) : limit_(limit) {}

  // Room held for one upload until it is dropped.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();
    std::uint64_t bytes() const { return bytes_; }

   private:
    friend class Quota;
    Hold(Quota* quota, std::int64_t account, std::uint64_t bytes) : quota_(quota), account_(account), bytes_(bytes) {}
    void release();
    Quota* quota_ = nullptr;
    std::int64_t account_ = 0;
    std::uint64_t bytes_ = 0;
  };

  // Holds up to `wanted` bytes for the account, which keeps `stored` bytes
  // besides; the hold is smaller when less room is left (0 when none).
  Hold reserve(std::int64_t account, std::uint64_t stored, std::uint64_t wanted);
  std::uint64_t limit() const { return limit_; }

 private:
  std::uint64_t limit_;
  std::mutex mu_;
  std::map<std::int64_t, std::uint64_t> held_;
};

}  // namespace halcyon::store
