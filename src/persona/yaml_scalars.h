// The YAML 1.2 core schema for plain scalars: which written words are null,
// booleans and numbers. YAML 1.1 habits (yes, on, 0b101, 1_000) are text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "persona/yaml_document.h"

namespace korvel::persona::yaml {

// "", ~, null, Null, NULL.
bool is_null_word(std::string_view text);
// true, True, TRUE, false, False, FALSE.
std::optional<bool> bool_word(std::string_view text);
// A decimal number (integer or fraction, optional exponent) that stays
// finite, or one of the infinity and not-a-number words.
std::optional<double> float_word(std::string_view text);
// A non-negative integer that fits in 64 bits: decimal, 0x hexadecimal or
// 0o octal, with an optional leading "+".
std::optional<std::uint64_t> unsigned_word(std::string_view text);
// Any integer form of the core schema, whatever its size.
bool is_integer_word(std::string_view text);

// A plain scalar that is null.
bool is_null(const Node& node);
// A scalar that a generic YAML reader takes as a string: quoted or tagged,
// or plain and neither null, boolean nor number.
bool is_string(const Node& node);
// How a value is named in a type mismatch: `string "x"`, `integer `5``,
// `boolean `true``, `unit value`, `sequence`, `map`.
std::string describe(const Node& node);

}  // namespace korvel::persona::yaml
