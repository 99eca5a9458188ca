// Ctrl+C taken by a thread of its own.
#include "console/interrupt_watch.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace qel {
namespace {

// A second Ctrl+C within this time of a first one that nothing took yet
// (code that does not poll, such as a long library call) ends the program.
constexpr std::chrono::milliseconds kSecondPressEnds{1000};

// Ends the program as Ctrl+C ended it before the console took the key: the
// shell sees the process killed by SIGINT. The terminal is in its normal
// mode while code runs.
[[noreturn]] void EndByInterrupt() {
  ::signal(SIGINT, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGINT);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(SIGINT);
  ::_exit(130);  // 128 + SIGINT, should the signal not end it
}

}  // namespace

InterruptWatch::InterruptWatch() {
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake_[0] = wake_[1] = -1;
    return;
  }
  if (::pthread_sigmask(SIG_BLOCK, &interrupt, &previousMask_) != 0) return;
  thread_ = std::thread([this] { Watch(); });
}

InterruptWatch::~InterruptWatch() {
  if (thread_.joinable()) {
    stopping_ = true;
    ::pthread_kill(thread_.native_handle(), SIGINT);
    thread_.join();
    ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  }
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
}

int InterruptWatch::Requested(void* self) {
  return static_cast<InterruptWatch*>(self)->pending_.load(std::memory_order_relaxed) ? 1 : 0;
}

bool InterruptWatch::Take() {
  const bool was = pending_.exchange(false);
  char drained[64];
  while (::read(wake_[0], drained, sizeof drained) > 0) {
  }
  return was;
}

void InterruptWatch::Watch() {
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  for (;;) {
    int signal = 0;
    if (::sigwait(&interrupt, &signal) != 0) continue;
    if (stopping_) return;
    const auto now = std::chrono::steady_clock::now();
    if (pending_.exchange(true) && now - pendingSince_ < kSecondPressEnds) EndByInterrupt();
    pendingSince_ = now;
    // A full pipe wakes the reader as well.
    const char wake = 1;
    (void)!::write(wake_[1], &wake, 1);
  }
}

}  // namespace qel
