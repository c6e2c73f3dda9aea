#pragma once
// Cooperative stopping of a long call (a query, an algorithm). Whoever starts the call owns an
// Interrupt; the work asks it whether to stop at points where stopping leaves nothing half done.
//
// request() may come from any thread (a cancelled awaitable). The calling thread may also carry a
// poller, asked at most every ~100 ms from poll(): the Python layer's poller takes the interpreter
// lock for a moment and runs pending signal handlers, so Ctrl-C reaches a call that runs without
// the interpreter lock. Worker threads of a call use stop_requested() alone.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "common/error.h"

namespace tessarn {

class Interrupt {
 public:
  // Returns true when the call must stop. Called on the thread that started the call.
  using Poller = bool (*)(void* argument);

  Interrupt() = default;
  Interrupt(Poller poller, void* argument) : poller_(poller), argument_(argument) {}
  Interrupt(const Interrupt&) = delete;
  Interrupt& operator=(const Interrupt&) = delete;

  void request() { requested_.store(true, std::memory_order_relaxed); }
  bool stop_requested() const { return requested_.load(std::memory_order_relaxed); }

  // On the calling thread: the flag, and the poller once its interval has passed. Reads the clock
  // only every few calls, so a loop may call it per row.
  bool poll() {
    if (stop_requested()) return true;
    if (poller_ == nullptr || --countdown_ != 0) return false;
    countdown_ = kCallsPerClockRead;
    auto now = std::chrono::steady_clock::now();
    if (now < next_poll_) return false;
    next_poll_ = now + kInterval;
    if (poller_(argument_)) request();
    return stop_requested();
  }

 private:
  static constexpr uint32_t kCallsPerClockRead = 64;
  static constexpr std::chrono::milliseconds kInterval{50};

  std::atomic<bool> requested_{false};
  Poller poller_ = nullptr;
  void* argument_ = nullptr;
  uint32_t countdown_ = 1;
  std::chrono::steady_clock::time_point next_poll_{};
};

// What a call that stopped on request returns.
inline Error interrupted() {
  return Error::transaction(TransactionError{TransactionError::Kind::Aborted, "Interrupted"});
}

// Polls a possibly absent interrupt.
inline bool poll(Interrupt* interrupt) { return interrupt != nullptr && interrupt->poll(); }

}  // namespace tessarn
