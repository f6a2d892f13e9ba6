#include "base/interruption.h"

#include <signal.h>

#include <atomic>

namespace uploader::base {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

std::atomic<int> g_signal{0};
struct sigaction g_previous[2];

// Async-signal-safe: an atomic store, and for a second signal the default action.
void OnSignal(int signal) {
  int expected = 0;
  if (!g_signal.compare_exchange_strong(expected, signal)) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }
}

}  // namespace

InterruptionWatch::InterruptionWatch() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls go on: the flag, not EINTR, is how work learns of it.
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

InterruptionWatch::~InterruptionWatch() {
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

bool Interrupted() { return g_signal.load(std::memory_order_relaxed) != 0; }

int InterruptionSignal() { return g_signal.load(); }

void EndAsSignalled() {
  const int signal = g_signal.load();
  if (signal == 0) return;
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
}

void SetInterruptedForTesting(int signal) { g_signal.store(signal); }

}  // namespace uploader::base
