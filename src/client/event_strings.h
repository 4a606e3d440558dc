// The top-level members of one event's text, read without building the
// event: a reader that needs only its content and author (a reaction, a
// presence record), or its id and time, takes what those values take,
// however many tags the event carries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "nostr/json.h"

namespace korvel {

// Walks a text that was read whole before (a HeldAnswer's event) again:
// nothing of it is left to refuse, so an error is never looked at.
void walk_read_text(std::string_view text, nostr::JsonWalker& walker);

// The last value of a top-level member, as a tree would keep it: absent
// (or of a type not kept: null, a boolean, a fraction, an array, an
// object), a string, a negative or a non-negative integer.
using MemberValue = std::variant<std::monostate, std::string, std::int64_t, std::uint64_t>;
void read_event_members(std::string_view text, const std::string_view* names, MemberValue* values,
                        std::size_t count);

// The values of the members named `names`, in that order: absent where the
// member is missing or not a string; a member named twice keeps its last
// value, as a tree would. The text was read whole before (a HeldAnswer's
// event): what it holds past its first value is not looked at.
template <std::size_t N>
using EventStrings = std::array<std::optional<std::string>, N>;

void read_event_strings(std::string_view text, const std::string_view* names,
                        std::optional<std::string>* values, std::size_t count);

template <std::size_t N>
EventStrings<N> read_event_strings(std::string_view text,
                                   const std::array<std::string_view, N>& names) {
    EventStrings<N> values;
    read_event_strings(text, names.data(), values.data(), N);
    return values;
}

// The top-level member `name` when it is an integer that fits a signed
// 64-bit number (negative ones too); absent otherwise, as for
// read_event_strings.
std::optional<std::int64_t> read_event_integer(std::string_view text, std::string_view name);

}  // namespace korvel
