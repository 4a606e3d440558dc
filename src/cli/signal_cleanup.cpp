#include "cli/signal_cleanup.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace korvel::cli {

namespace {

constexpr std::size_t kPathBytes = 4096;

// Written by the main thread, read by the handler, which may run on any
// thread: the path is complete before `armed` says so.
char pending_path[kPathBytes];
std::atomic<bool> armed{false};
std::atomic<int> held{0};
std::atomic<int> deferred{0};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

// Not a signal whose default action leaves the process running, nor one
// that cannot be caught, nor one of the two a failed write raises.
bool taken(int signal_number) {
    switch (signal_number) {
        case SIGCHLD:
        case SIGCONT:
        case SIGSTOP:
        case SIGTSTP:
        case SIGTTIN:
        case SIGTTOU:
        case SIGURG:
        case SIGWINCH:
        case SIGKILL:
        case SIGPIPE:
        case SIGXFSZ:
            return false;
        default:
            return true;
    }
}

// Raised by the kernel for the instruction being run: that instruction
// faults again as soon as the handler returns, so the fault cannot wait.
bool is_fault(int signal_number, const siginfo_t* info) {
    switch (signal_number) {
        case SIGSEGV:
        case SIGBUS:
        case SIGILL:
        case SIGFPE:
        case SIGTRAP:
        case SIGSYS:
            return info != nullptr && info->si_code > 0;
        default:
            return false;
    }
}

void remove_pending() {
    if (armed.load()) ::unlink(pending_path);
}

// Async-signal-safe: unlink, sigaction and raise only. A fault needs no
// raise: its instruction runs again under the default action.
void end_by(int signal_number, bool fault) {
    remove_pending();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal_number, &fallback, nullptr);
    // Blocked while a handler runs, the signal takes effect as it returns;
    // outside one, at once.
    if (!fault) ::raise(signal_number);
}

extern "C" void on_terminating_signal(int signal_number, siginfo_t* info, void*) {
    const bool fault = is_fault(signal_number, info);
    // Published before `held` is read, so that either this handler sees the
    // hold or the releasing thread sees the signal (or both).
    if (!fault) deferred.store(signal_number);
    if (fault || held.load() == 0) end_by(signal_number, fault);
}

}  // namespace

void install_signal_cleanup() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    const int last = SIGRTMAX;
    sigset_t all_taken;
    sigemptyset(&all_taken);
    for (int signal_number = 1; signal_number <= last; ++signal_number) {
        if (!taken(signal_number)) continue;
        // The C library refuses the numbers it keeps for itself.
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
        sigaddset(&all_taken, signal_number);
    }
    struct sigaction handler {};
    handler.sa_sigaction = on_terminating_signal;
    // One handler at a time: a second signal waits for the first to end it.
    handler.sa_mask = all_taken;
    handler.sa_flags = SA_SIGINFO | SA_RESTART;
    for (int signal_number = 1; signal_number <= last; ++signal_number) {
        if (sigismember(&all_taken, signal_number) == 1)
            ::sigaction(signal_number, &handler, nullptr);
    }
}

void remove_on_signal(std::string_view path) {
    armed.store(false);
    if (path.size() >= kPathBytes) return;
    std::memcpy(pending_path, path.data(), path.size());
    pending_path[path.size()] = '\0';
    armed.store(true);
}

void forget_on_signal() {
    armed.store(false);
}

void exit_now(int status) {
    remove_pending();
    std::_Exit(status);
}

SignalsHeld::SignalsHeld() {
    held.fetch_add(1);
}

SignalsHeld::~SignalsHeld() {
    if (held.fetch_sub(1) != 1) return;
    if (const int signal_number = deferred.exchange(0); signal_number != 0)
        end_by(signal_number, false);
}

}  // namespace korvel::cli
