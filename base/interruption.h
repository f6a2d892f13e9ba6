// SIGINT and SIGTERM while a release packs and uploads: instead of dying at once, which
// would leave the status line on the screen, a half-written archive beside its target and
// a multipart upload open at the service, the run is asked to end. Work that can take
// long looks at Interrupted() (each entry packed, each piece sent, each pause) and gives
// up; the run cleans up on its way out, prints nothing more, and then ends as the signal
// asks (EndAsSignalled), so that whoever sent it sees the signal in the exit status.
//
// A second signal while the run cleans up ends it at once, as the first would have without
// this watch.
#pragma once

namespace uploader::base {

// While an instance lives, SIGINT and SIGTERM set the interruption instead of ending the
// process; afterwards they have their default action again. Only one may live at a time.
class InterruptionWatch {
 public:
  InterruptionWatch();
  ~InterruptionWatch();
  InterruptionWatch(const InterruptionWatch&) = delete;
  InterruptionWatch& operator=(const InterruptionWatch&) = delete;
};

// True once SIGINT or SIGTERM arrived under a watch. Safe from any thread.
bool Interrupted();

// The signal that interrupted the run, or 0.
int InterruptionSignal();

// After an interruption: ends the process by its signal, with the default action (the
// exit status then shows the signal). Returns without doing anything when there was none.
void EndAsSignalled();

// For tests: sets or clears the interruption as a signal would.
void SetInterruptedForTesting(int signal);

}  // namespace uploader::base
