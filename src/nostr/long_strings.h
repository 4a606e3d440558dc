#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace nostr {

// The JSON library keeps every byte of the token it is reading twice over
// (its raw text for error messages, and the decoded text), each regrown by
// doubling: a string of 100 MB in an answer would take 400 MB more to read.
// Long string literals are therefore read here instead: the library is
// shown an empty string in their place, and the reader takes the decoded
// text from decode() when the library hands that empty string over.

// String literals (quotes included) at least this long are read here.
inline constexpr std::size_t kLongStringBytes = std::size_t{64} << 10;

// A long string literal of a text: where it lies, quotes included, and the
// length of its decoded text.
struct LongString {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t decoded = 0;
};

// The long string literals of a text, in order, as a JSON reader finds them
// outside any other string. Empty when any of them is not a string the
// library would accept (bad escapes, control characters, invalid UTF-8, no
// closing quote): the library then reads the text as it is, and reports it.
std::vector<LongString> find_long_strings(std::string_view text);

// Where the JSON string whose text starts at `from` (after its opening
// quote) ends: its closing quote, or the end of the text.
std::size_t json_string_end(std::string_view text, std::size_t from);

// The decoded text of a literal find_long_strings accepted.
std::string decode_long_string(std::string_view text, const LongString& literal);

// The text with each long literal read as "", one byte at a time, for the
// library's iterator input. `passed` counts the literals whose stand-in has
// been read whole: the reader compares it with what it has taken so far.
class SplicedText {
  public:
    SplicedText(std::string_view text, std::vector<LongString> literals)
        : text_(text), literals_(std::move(literals)) {}

    class Iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;

        Iterator() = default;
        Iterator(SplicedText* owner, std::size_t next, const char* at, const char* stop)
            : owner_(owner), next_(next), at_(at), stop_(stop) {}

        const char& operator*() const { return *at_; }
        Iterator& operator++() {
            if (++at_ == stop_) owner_->step(*this);
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }

      private:
        friend class SplicedText;
        SplicedText* owner_ = nullptr;
        std::size_t next_ = 0;  // the next literal not reached yet
        bool inside_ = false;   // reading a stand-in
        const char* at_ = nullptr;
        const char* stop_ = nullptr;
    };

    Iterator begin();
    Iterator end();

    std::string_view text() const { return text_; }
    const std::vector<LongString>& literals() const { return literals_; }
    std::size_t passed() const { return passed_; }

  private:
    // Moves an iterator that reached the end of its run to the next run.
    void step(Iterator& it);
    // Where the run of the text from `from` stops: the next literal or the end.
    const char* run_stop(std::size_t next) const;

    std::string_view text_;
    std::vector<LongString> literals_;
    std::size_t passed_ = 0;
};

}  // namespace nostr
