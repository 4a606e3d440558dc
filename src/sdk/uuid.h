// A UUID value: parsed from any of the standard text forms, written in
// hyphenated lower case.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace korvel::sdk {

class Uuid {
  public:
    using Bytes = std::array<std::uint8_t, 16>;

    Uuid() = default;
    explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // Accepts 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in
    // braces, or behind "urn:uuid:"; hex digits of either case, nothing
    // around. The error describes the fault, e.g. "invalid group count:
    // expected 5, found 3" or "invalid character: found `x` at 4".
    static std::expected<Uuid, std::string> parse(std::string_view text);

    const Bytes& bytes() const { return bytes_; }
    // 8-4-4-4-12 lower-case hex digits.
    std::string to_string() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

  private:
    Bytes bytes_{};
};

}  // namespace korvel::sdk
