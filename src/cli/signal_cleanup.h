// What an interrupted run leaves behind. A file being written is only ever a
// temporary name until it is complete; SIGINT, SIGTERM and SIGHUP remove that
// name before the process ends as the signal would have ended it, so a shell
// still sees 130, 143 or 129. The one piece of process-wide state in the
// program lives here, because a signal handler can reach nothing else.
#pragma once

#include <string_view>

namespace korvel::cli {

// Installs the handlers of SIGINT, SIGTERM and SIGHUP, leaving a signal the
// parent set to be ignored (nohup, a background job) ignored, and ignores
// SIGXFSZ, so that a write past the file-size limit fails with EFBIG and
// ends the run with its error line instead of killing it.
void install_signal_cleanup();

// The temporary file a terminating signal removes, one at a time; a path
// too long to hold is not removed. forget_on_signal() once it is renamed or
// removed.
void remove_on_signal(std::string_view path);
void forget_on_signal();

// While one lives, a terminating signal waits: the run ends by it once the
// last one is gone. For work that must not stop half-way, such as a file
// overwritten where it stands.
class SignalsHeld {
  public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

}  // namespace korvel::cli
