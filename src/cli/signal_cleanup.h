// What an interrupted run leaves behind. A file being written is only ever a
// temporary name until it is complete; every signal whose default action
// ends the process removes that name first, then ends the process as the
// signal would have ended it: a shell still sees 130, 143 or 129, SIGQUIT
// still dumps core. The one piece of process-wide state in the program lives
// here, because a signal handler can reach nothing else.
#pragma once

#include <string_view>

namespace korvel::cli {

// Takes every catchable signal whose default action ends the process and
// that still has it: one the parent set to be ignored (nohup, a background
// job) stays ignored, one a runtime loaded before the program handles (a
// sanitizer, a profiler) stays theirs. SIGPIPE and SIGXFSZ are ignored
// instead: a write to a reader that left, or past the file-size limit, then
// fails with EPIPE or EFBIG and ends the run with its error line rather than
// silently, half-way.
void install_signal_cleanup();

// The temporary file a terminating signal removes, one at a time; a path
// too long to hold is not removed. forget_on_signal() once it is renamed or
// removed.
void remove_on_signal(std::string_view path);
void forget_on_signal();

// Ends the process with `status` at once, flushing nothing and running no
// destructor, but removing the temporary file a signal would have removed.
[[noreturn]] void exit_now(int status);

// While one lives, a terminating signal waits: the run ends by it once the
// last one is gone. For work that must not stop half-way, such as a file
// overwritten where it stands. A fault (SIGSEGV and the like, raised by the
// kernel for the instruction that caused it) cannot wait and ends the run
// at once.
class SignalsHeld {
  public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

}  // namespace korvel::cli
