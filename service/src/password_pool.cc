/*
 * Runs Argon2id hashing and checking on the pool's worker threads while the caller blocks on a
 * future for the result. A full queue becomes a 503 instead of a wait.
 */
#include "password_pool.h"

#include <future>
#include <memory>

#include "accounts.h"
#include "http_util.h"

namespace halcyon::store {

PasswordPool::PasswordPool(PasswordCost cost, std::size_t threads, std::size_t max_waiting)
    : cost_(cost), pool_(threads, max_waiting) {}

template <class T, class F>
T PasswordPool::run(F&& fn) {
  // The task is held by a shared_ptr so that the copyable lambda handed to the pool can own it.
  // Exceptions thrown inside fn come back out of result.get().
  auto task = std::make_shared<std::packaged_task<T()>>(std::forward<F>(fn));
  auto result = task->get_future();
  if (!pool_.try_submit([task] { (*task)(); }))
    throw HttpError{503, "too many players are signing in right now, please try again in a moment"};
  return result.get();
}

std::string PasswordPool::hash(const std::string& password) {
  auto hashed = run<Expected<std::string>>([&] { return hash_password(password, cost_); });
  if (!hashed) throw std::runtime_error(hashed.error());
  return *hashed;
}

const std::string& PasswordPool::dummy_hash() {
  // Hashed once, with the service's own cost, by the first check that needs it.
  std::call_once(dummy_once_, [this] { dummy_ = hash(new_token()); });
  return dummy_;
}

bool PasswordPool::verify(const std::optional<std::string>& hash, const std::string& password) {
  // With no hash, a real hash of a random token is checked instead, so the work is the same, and
  // the result is forced to false.
  const std::string& against = hash ? *hash : dummy_hash();
  bool ok = run<bool>([&] { return verify_password(against, password); });
  return ok && hash.has_value();
}

}  // namespace halcyon::store
