#include "obs/pause.h"

#include <chrono>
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

double UniformUnit() {
  if (Unit()) return Unit()();
  static std::mt19937_64 engine{std::random_device{}()};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  return unit(engine);
}

// The longest pause after send number `sendNumber`, in seconds (exclusive bound).
double MaxPauseAfterSend(int sendNumber) { return sendNumber + 2; }

}  // namespace

void PauseAfterSend(int sendNumber) {
  double seconds = MaxPauseAfterSend(sendNumber) * UniformUnit();
  if (Hook()) {
    Hook()(seconds, sendNumber);
    return;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void SetPauseHookForTesting(PauseHook hook) { Hook() = std::move(hook); }

void SetPauseUnitForTesting(std::function<double()> unit) { Unit() = std::move(unit); }

}  // namespace uploader::obs
