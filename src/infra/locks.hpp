// Locks that poison.
//
// Mutex<T> and RwLock<T> own the value they protect; it is reached only
// through a guard. A guard released while an exception unwinds the stack marks
// its lock poisoned for the rest of the process: every later lock() answers
// PoisonError instead of a guard, and each caller turns that into its own
// error text (see poisoned_error below). Guards are RAII, movable, and must
// not be held across network requests, sleeps or waits on child processes.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "infra/errors.hpp"

namespace zolvar {

// The lock's own description of its poisoned state.
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

struct PoisonError {
  std::string_view text() const { return kPoisonedLockText; }
};

// ZolvarError::Generic "<prefix>: poisoned lock: another task failed inside".
inline ZolvarError poisoned_error(std::string_view prefix) {
  return ZolvarError::generic(std::string(prefix) + ": " + std::string(kPoisonedLockText));
}

template <class T>
class Mutex;
template <class T>
class RwLock;

namespace detail {
// Shared by the guards: poisons `flag` when the guard dies during unwinding.
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(std::atomic<bool>* flag) : flag_(flag), exceptions_(std::uncaught_exceptions()) {}
  PoisonOnUnwind(PoisonOnUnwind&& o) noexcept : flag_(std::exchange(o.flag_, nullptr)), exceptions_(o.exceptions_) {}
  PoisonOnUnwind& operator=(PoisonOnUnwind&&) = delete;
  ~PoisonOnUnwind() {
    if (flag_ && std::uncaught_exceptions() > exceptions_) flag_->store(true);
  }

 private:
  std::atomic<bool>* flag_;
  int exceptions_;
};

// The guard of an exclusive hold (Mutex's, and RwLock's for writing):
// reaches the value and poisons the lock when released during unwinding.
template <class Lock, class T>
class ExclusiveGuard {
 public:
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  template <class>
  friend class ::zolvar::Mutex;
  template <class>
  friend class ::zolvar::RwLock;
  ExclusiveGuard(Lock lock, T* value, std::atomic<bool>* flag) : lock_(std::move(lock)), value_(value), poison_(flag) {}
  // Declared after lock_, so poisoning happens while the lock is still held.
  Lock lock_;
  T* value_;
  PoisonOnUnwind poison_;
};
}  // namespace detail

template <class T>
class Mutex {
 public:
  using Guard = detail::ExclusiveGuard<std::unique_lock<std::mutex>, T>;

  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Waits for the lock. A poisoned lock is released again and reported.
  tl::expected<Guard, PoisonError> lock() {
    std::unique_lock<std::mutex> l(mutex_);
    if (poisoned_.load()) return tl::unexpected(PoisonError{});
    return Guard(std::move(l), &value_, &poisoned_);
  }

  // Waits for the lock and enters it even when poisoned. Only for releasing
  // what the value owns at exit (a child process that must not outlive the
  // program), where a value an earlier holder left half changed is still
  // better released than leaked.
  Guard lock_even_if_poisoned() {
    std::unique_lock<std::mutex> l(mutex_);
    return Guard(std::move(l), &value_, &poisoned_);
  }

  bool is_poisoned() const { return poisoned_.load(); }
  // For tests and for callers that detect a failure without an exception.
  void poison() { poisoned_.store(true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

template <class T>
class RwLock {
 public:
  class ReadGuard {
   public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    friend class RwLock;
    ReadGuard(std::shared_lock<std::shared_mutex> lock, const T* value) : lock_(std::move(lock)), value_(value) {}
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };

  using WriteGuard = detail::ExclusiveGuard<std::unique_lock<std::shared_mutex>, T>;

  RwLock() = default;
  explicit RwLock(T value) : value_(std::move(value)) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  tl::expected<ReadGuard, PoisonError> read() {
    std::shared_lock<std::shared_mutex> l(mutex_);
    if (poisoned_.load()) return tl::unexpected(PoisonError{});
    // A reader cannot leave the value half changed, so only writers poison.
    return ReadGuard(std::move(l), &value_);
  }

  tl::expected<WriteGuard, PoisonError> write() {
    std::unique_lock<std::shared_mutex> l(mutex_);
    if (poisoned_.load()) return tl::unexpected(PoisonError{});
    return WriteGuard(std::move(l), &value_, &poisoned_);
  }

  bool is_poisoned() const { return poisoned_.load(); }
  void poison() { poisoned_.store(true); }

 private:
  std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace zolvar
