// The builders' error: six cases, each with its display text.
#pragma once

#include <cstddef>
#include <string>

namespace korvel::sdk {

class SdkError {
public:
    enum class Kind { ContentTooLarge, InvalidTag, EmojiTooLong, TooManyMentions, InvalidDiffMeta, InvalidInput };

    // `beyond`: the content is longer than `actual` bytes, how much longer
    // is not known (an input that was not read to its end).
    static SdkError content_too_large(std::size_t limit, std::size_t actual, bool beyond = false) {
        SdkError e{Kind::ContentTooLarge, {}};
        e.limit_ = limit;
        e.actual_ = actual;
        e.beyond_ = beyond;
        return e;
    }
    static SdkError invalid_tag(std::string text) { return {Kind::InvalidTag, std::move(text)}; }
    static SdkError emoji_too_long() { return {Kind::EmojiTooLong, {}}; }
    static SdkError too_many_mentions() { return {Kind::TooManyMentions, {}}; }
    static SdkError invalid_diff_meta(std::string text) { return {Kind::InvalidDiffMeta, std::move(text)}; }
    static SdkError invalid_input(std::string text) { return {Kind::InvalidInput, std::move(text)}; }

    Kind kind() const { return kind_; }
    // The carried text (InvalidTag, InvalidDiffMeta, InvalidInput).
    const std::string& detail() const { return detail_; }
    std::size_t limit() const { return limit_; }
    std::size_t actual() const { return actual_; }

    // "content exceeds maximum size of 65536 bytes (got 65537)", "invalid input: ...", ...
    std::string text() const {
        switch (kind_) {
            case Kind::ContentTooLarge:
                return "content exceeds maximum size of " + std::to_string(limit_) +
                       " bytes (got " + (beyond_ ? "more than " : "") + std::to_string(actual_) +
                       ")";
            case Kind::InvalidTag: return "invalid tag: " + detail_;
            case Kind::EmojiTooLong: return "emoji exceeds maximum length of 64 characters";
            case Kind::TooManyMentions: return "too many mentions (max 50)";
            case Kind::InvalidDiffMeta: return "invalid diff metadata: " + detail_;
            case Kind::InvalidInput: break;
        }
        return "invalid input: " + detail_;
    }

    friend bool operator==(const SdkError&, const SdkError&) = default;

private:
    SdkError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
    std::size_t limit_ = 0;
    std::size_t actual_ = 0;
    bool beyond_ = false;
};

}  // namespace korvel::sdk
