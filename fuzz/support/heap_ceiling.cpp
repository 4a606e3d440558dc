#include "heap_ceiling.h"

#include <sanitizer/allocator_interface.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

extern "C" int __real_LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace korvel::fuzz {
namespace {

// Signed: blocks allocated before the hooks were installed are freed
// uncounted, so the level only means something as a difference.
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};
std::atomic<std::int64_t> trap_above{std::numeric_limits<std::int64_t>::max()};
std::size_t output_bytes = 0;
std::size_t input_bytes = 0;
// The output of the run that set the ceiling, for the reports.
std::size_t ceiling_output = 0;

struct Ceiling {
    std::size_t per_input_byte = 2;
    std::size_t slack = std::size_t{8} << 20;
};

std::size_t setting(const char* name, std::size_t fallback, std::size_t unit) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback * unit;
    return static_cast<std::size_t>(std::strtoull(text, nullptr, 10)) * unit;
}

const Ceiling& ceiling() {
    static const Ceiling value{setting("KORVEL_FUZZ_HEAP_K", 2, 1),
                               setting("KORVEL_FUZZ_HEAP_SLACK_MIB", 8, std::size_t{1} << 20)};
    return value;
}

// Written without allocating: it runs inside the allocator's hook.
void report(const char* what, std::int64_t held, std::int64_t allowed, std::size_t input) {
    char line[320];
    const int n = std::snprintf(line, sizeof line,
                                "==heap ceiling== %s: %lld bytes held beyond the level before the "
                                "input, ceiling %lld (%zu x %zu input bytes + %zu output + %zu)\n",
                                what, static_cast<long long>(held), static_cast<long long>(allowed),
                                ceiling().per_input_byte, input, ceiling_output, ceiling().slack);
    if (n > 0) (void)!write(STDERR_FILENO, line, static_cast<std::size_t>(n));
}

std::int64_t level_before = 0;
std::size_t current_input = 0;

void on_malloc(const volatile void*, std::size_t size) {
    const std::int64_t now =
        live.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    std::int64_t high = peak.load(std::memory_order_relaxed);
    while (now > high && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
    }
    const std::int64_t limit = trap_above.load(std::memory_order_relaxed);
    if (now > limit) {
        trap_above.store(std::numeric_limits<std::int64_t>::max());
        report("crossed by this allocation", now - level_before, limit - level_before,
               current_input);
        __builtin_trap();
    }
}

void on_free(const volatile void* block) {
    void* p = const_cast<void*>(block);
    if (__sanitizer_get_ownership(p))
        live.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(p)));
}

[[maybe_unused]] const int installed =
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);

std::int64_t allowed(std::size_t input) {
    return static_cast<std::int64_t>(ceiling().per_input_byte * input + output_bytes +
                                     ceiling().slack);
}

// libFuzzer clears this section before each run and takes every byte set
// in it as a feature, as it takes the code's own counters; it counts in
// the features, not in the code's coverage.
struct Signal {
    // The peak as a share of the ceiling, from 2^-12 up.
    std::uint8_t share[13 * 4 + 1];
    // The peak per input byte, from 2^-8 to 2^16.
    std::uint8_t per_byte[24 * 4 + 1];
};
[[gnu::section("__libfuzzer_extra_counters"), gnu::used, gnu::retain]] Signal signal;

// The step of `ratio` on a scale of quarter powers of two that starts at
// 2^`lowest`, within `steps`.
template <std::size_t N>
void mark(std::uint8_t (&steps)[N], double ratio, int lowest) {
    if (!(ratio > 0)) return;
    const double step = std::floor(4 * (std::log2(ratio) - lowest));
    steps[static_cast<std::size_t>(std::clamp(step, 0.0, static_cast<double>(N - 1)))] = 1;
}

void mark_signal(std::int64_t held, std::int64_t limit, std::size_t input) {
    const double peak = static_cast<double>(held);
    mark(signal.share, peak / static_cast<double>(limit), -12);
    mark(signal.per_byte, peak / static_cast<double>(std::max<std::size_t>(input, 1)), -8);
}

}  // namespace

void declare_output(std::size_t bytes) {
    output_bytes += bytes;
}

void declare_input(std::size_t bytes) {
    input_bytes = std::max(input_bytes, bytes);
}

}  // namespace korvel::fuzz

extern "C" int __wrap_LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvel::fuzz;
    output_bytes = 0;
    input_bytes = size;
    level_before = live.load();
    peak.store(level_before);
    const int verdict = __real_LLVMFuzzerTestOneInput(data, size);
    const std::int64_t held = peak.load() - level_before;
    const std::size_t input = current_input = input_bytes;
    const std::int64_t limit = allowed(input);
    mark_signal(held, limit, input);
    if (held <= limit) return verdict;
    ceiling_output = output_bytes;
    // Deterministic readers allocate the same way again: the second run
    // stops at the allocation that crosses the ceiling, with its stack.
    report("exceeded", held, limit, input);
    output_bytes = 0;
    level_before = live.load();
    trap_above.store(level_before + limit);
    (void)__real_LLVMFuzzerTestOneInput(data, size);
    trap_above.store(std::numeric_limits<std::int64_t>::max());
    report("not crossed again; the first run's peak stands", held, limit, input);
    __builtin_trap();
}
