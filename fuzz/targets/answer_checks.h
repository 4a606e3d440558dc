// What the targets over relay answers share: the tree of an answer a reader
// is compared with (nlohmann's, after the same UTF-8 replacement), the heap
// the readers themselves may take, and a mutator that reaches the shapes
// byte mutations rarely make (strings past 64 KiB, runs of escapes and of
// invalid UTF-8, repeated and escaped member names, deep nesting).
#pragma once

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "../support/heap_ceiling.h"
#include "nostr/utf8.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace korvel::fuzz {

// The heap the readers under test take, apart from the tree they are
// compared with: measured from `start()` to `check()`, which traps past
// twice the input, what they printed and 8 MiB (the ceiling every reader of
// answers keeps). The tree is built after `check()`, its room declared to
// the harness's own ceiling.
class ReaderHeap {
  public:
    static void start() {
        base() = live().load();
        peak().store(base());
    }
    static void check(std::size_t input, std::size_t printed) {
        const std::int64_t held = peak().load() - base();
        const auto allowed =
            static_cast<std::int64_t>(2 * input + printed + (std::size_t{8} << 20));
        if (held <= allowed) return;
        std::fprintf(stderr,
                     "==reader heap== %lld bytes held, ceiling %lld (2 x %zu + %zu + 8 MiB)\n",
                     static_cast<long long>(held), static_cast<long long>(allowed), input, printed);
        __builtin_trap();
    }

  private:
    static std::atomic<std::int64_t>& live() {
        static std::atomic<std::int64_t> value{0};
        return value;
    }
    static std::atomic<std::int64_t>& peak() {
        static std::atomic<std::int64_t> value{0};
        return value;
    }
    static std::int64_t& base() {
        static std::int64_t value = 0;
        return value;
    }
    static void on_malloc(const volatile void*, std::size_t size) {
        const std::int64_t now =
            live().fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
        std::int64_t high = peak().load(std::memory_order_relaxed);
        while (now > high && !peak().compare_exchange_weak(high, now)) {
        }
    }
    static void on_free(const volatile void* block) {
        void* p = const_cast<void*>(block);
        if (__sanitizer_get_ownership(p))
            live().fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(p)));
    }
    static inline const int installed_ =
        __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
};

// The tree of an answer as a tree reader reads it, its invalid UTF-8
// replaced first; none when it is not JSON. Its room is declared to the
// harness: no tree of a text takes more than 64 bytes for each of its bytes.
inline std::optional<nlohmann::json> tree_of(std::string_view answer) {
    declare_output(64 * answer.size() + (std::size_t{1} << 20));
    try {
        return nlohmann::json::parse(nostr::lossy_utf8(answer));
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// The tree's compact text, as the walker writes it.
inline std::string tree_text(const nlohmann::json& tree) {
    return tree.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A non-negative integer as a tree holds it.
inline std::optional<std::uint64_t> tree_unsigned(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// A member of an object when it is a string.
inline std::optional<std::string> tree_string(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

inline void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "==answer check== %s\n", what);
    __builtin_trap();
}

// Byte mutations, and now and then a run that no byte mutation makes: a
// string's text grown past 64 KiB, a run of escapes or of invalid UTF-8,
// a member repeated or written with an escaped name, brackets nested deep.
inline std::size_t mutate_answer(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                 unsigned seed) {
    if (seed % 16 != 0 || size == 0) return LLVMFuzzerMutate(data, size, max_size);
    static constexpr std::string_view kRuns[] = {
        "a",   "\xc3\xa9",           "\\u0000",  "\xff", "\\\\", "\\ud83d\\ude00", "[",
        "[],", "\"t\\u0061gs\":[],", "\xe2\x82", "\\/"};
    const std::string_view run = kRuns[(seed >> 4) % std::size(kRuns)];
    const std::size_t at = (seed >> 8) % (size + 1);
    const std::size_t room = max_size - std::min(max_size, size);
    // Now and then long enough to carry a string past 64 KiB.
    const std::size_t wanted = (seed >> 12) % 4 == 0 ? (std::size_t{70} << 10) : (seed >> 14) % 600;
    const std::size_t count = std::min(room, wanted) / run.size();
    if (count == 0) return LLVMFuzzerMutate(data, size, max_size);
    const std::size_t grown = count * run.size();
    std::memmove(data + at + grown, data + at, size - at);
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(data + at + i * run.size(), run.data(), run.size());
    return size + grown;
}

}  // namespace korvel::fuzz
