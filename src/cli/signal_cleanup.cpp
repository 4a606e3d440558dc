#include "cli/signal_cleanup.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace korvel::cli {

namespace {

constexpr int kTerminating[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kPathBytes = 4096;

// Written by the main thread, read by the handler, which may run on any
// thread: the path is complete before `armed` says so.
char pending_path[kPathBytes];
std::atomic<bool> armed{false};
std::atomic<int> held{0};
std::atomic<int> deferred{0};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

// Async-signal-safe: unlink, sigaction and raise only.
void end_by(int signal_number) {
    if (armed.load()) ::unlink(pending_path);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal_number, &fallback, nullptr);
    // Blocked while this handler runs, the signal takes effect as it
    // returns, with the default action: the process ends by it.
    ::raise(signal_number);
}

extern "C" void on_terminating_signal(int signal_number) {
    // Published before `held` is read, so that either this handler sees the
    // hold or the releasing thread sees the signal (or both).
    deferred.store(signal_number);
    if (held.load() == 0) end_by(signal_number);
}

}  // namespace

void install_signal_cleanup() {
    std::signal(SIGXFSZ, SIG_IGN);
    for (int signal_number : kTerminating) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0) continue;
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction handler {};
        handler.sa_handler = on_terminating_signal;
        sigemptyset(&handler.sa_mask);
        for (int other : kTerminating) sigaddset(&handler.sa_mask, other);
        handler.sa_flags = SA_RESTART;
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

SignalsHeld::SignalsHeld() {
    held.fetch_add(1);
}

SignalsHeld::~SignalsHeld() {
    if (held.fetch_sub(1) != 1) return;
    if (const int signal_number = deferred.exchange(0); signal_number != 0) end_by(signal_number);
}

}  // namespace korvel::cli
