// What an extraction gives back: the text with its engine label, unit count
// and truncation flag, or one of the seven errors (or the library it needs missing) with its fixed
// message.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace korvel::doctext {

struct ExtractedText {
    std::string text;  // at most the output cap in characters, not trimmed
    std::string_view engine;
    std::size_t unit_count = 1;  // slides, sheets or written blocks; 1 for flat text
    bool truncated = false;      // cut at the character cap
};

struct ExtractError {
    enum class Kind {
        UnsupportedFormat,
        RequiresModel,  // `label` names the format
        Empty,
        TooLarge,
        ArchiveInvalid,
        InvalidUtf8,
        ParseFailed,     // `label` names what could not be parsed
        LibraryMissing,  // `label` is the loader's whole message
    };
    Kind kind;
    std::string_view label = {};  // always a text that lives as long as the program

    static ExtractError unsupported_format() { return {Kind::UnsupportedFormat}; }
    static ExtractError requires_model(std::string_view format) {
        return {Kind::RequiresModel, format};
    }
    static ExtractError empty() { return {Kind::Empty}; }
    static ExtractError too_large() { return {Kind::TooLarge}; }
    static ExtractError archive_invalid() { return {Kind::ArchiveInvalid}; }
    static ExtractError invalid_utf8() { return {Kind::InvalidUtf8}; }
    static ExtractError parse_failed(std::string_view context) {
        return {Kind::ParseFailed, context};
    }

    static ExtractError library_missing(std::string_view message) {
        return {Kind::LibraryMissing, message};
    }

    std::string message() const;
    bool operator==(const ExtractError&) const = default;
};

template <typename T>
using Extracted = std::expected<T, ExtractError>;

// What one extraction inflated from the archive parts it read, each part
// counted up to the byte cap it was read under; told whether the
// extraction succeeds or fails. With the input's own bytes it is what the
// extraction's memory is measured against: a compressed archive holds text
// many times its own size. Every archive opened over the input adds to it.
struct Inflated {
    std::size_t bytes = 0;
};

}  // namespace korvel::doctext
