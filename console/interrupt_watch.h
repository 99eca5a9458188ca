// Ctrl+C at the interactive console: the key stops the running command or
// drops the line being typed instead of ending the program. SIGINT is
// blocked in every thread and taken by a thread of its own, so the request
// is a field of this object (no signal handler, no global state) that the
// engine's abort poll and the line reader read.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include <signal.h>

namespace qel {

class InterruptWatch {
 public:
  // Must be made before any other thread starts: the threads made later
  // inherit the blocked SIGINT.
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // False when the watch could not be set up (Ctrl+C then ends the program
  // as it would without it).
  bool ok() const { return thread_.joinable(); }

  // The engine's abort callback (AbortCallback): non-zero while a Ctrl+C
  // is pending. It only reads a flag: the interpreter calls it often.
  static int Requested(void* self);

  // Readable while a Ctrl+C is pending: the line reader waits on it beside
  // the terminal.
  int wakeFd() const { return wake_[0]; }

  // Takes the pending Ctrl+C, if any: true when there was one.
  bool Take();

 private:
  void Watch();

  sigset_t previousMask_;
  std::atomic<bool> pending_{false};
  std::atomic<bool> stopping_{false};
  // When the pending request was made; read and written by the watching
  // thread only.
  std::chrono::steady_clock::time_point pendingSince_{};
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace qel
