#pragma once
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "options.h"
#include "worker_pool.h"

namespace halcyon::store {

// Argon2id hashing and checking on threads of their own (one per processor
// by default) with a bounded queue: a flood of sign-ins waits here, or is
// answered 503, instead of taking the threads every other request needs and
// 64 MiB of memory per sign-in at once. The calling request waits for its own
// result.
class PasswordPool {
 public:
  PasswordPool(PasswordCost cost, std::size_t threads, std::size_t max_waiting);

  // The self-describing hash of a new password.
  std::string hash(const std::string& password);
  // Whether the password matches the hash; without a hash (no such account)
  // the check costs the same and fails, so timing does not tell which
  // accounts exist.
  bool verify(const std::optional<std::string>& hash, const std::string& password);

 private:
  template <class T, class F>
  T run(F&& fn);
  const std::string& dummy_hash();

  PasswordCost cost_;
  std::once_flag dummy_once_;
  std::string dummy_;
  WorkerPool pool_;
};

}  // namespace halcyon::store
