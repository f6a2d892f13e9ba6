#include "obs/pause.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

namespace uploader::obs {
namespace {

PauseHook& Hook() {
  static PauseHook hook;
  return hook;
}

std::function<double()>& Unit() {
  static std::function<double()> unit;
  return unit;
}

// How often a pause looks whether it should end early.
constexpr std::chrono::milliseconds kPauseSlice(20);

std::mutex g_draw_mutex;

double UniformUnit() {
  std::lock_guard lock(g_draw_mutex);
  if (Unit()) return Unit()();
  static std::mt19937_64 engine{std::random_device{}()};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  return unit(engine);
}

// The longest pause after send number `sendNumber`, in seconds (exclusive bound).
double MaxPauseAfterSend(int sendNumber) { return sendNumber + 2; }

}  // namespace

void PauseAfterSend(int sendNumber, const std::function<bool()>& giveUp) {
  double seconds = MaxPauseAfterSend(sendNumber) * UniformUnit();
  if (Hook()) {
    std::lock_guard lock(g_draw_mutex);
    Hook()(seconds, sendNumber);
    return;
  }
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(seconds));
  while (!(giveUp && giveUp())) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(end - now, kPauseSlice));
  }
}

void SetPauseHookForTesting(PauseHook hook) { Hook() = std::move(hook); }

void SetPauseUnitForTesting(std::function<double()> unit) { Unit() = std::move(unit); }

}  // namespace uploader::obs
