#include "nostr/json.h"

#include <optional>
#include <vector>

#include "nostr/long_strings.h"

namespace nostr {
namespace {

template <typename Json>
std::string dump(const Json& value, int indent) {
    try {
        return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception&) {
        // The replace handler leaves dump nothing of its own to throw; an
        // empty text is the writer's only failure value. std::bad_alloc goes
        // on to the run, which ends with its error rather than an empty result.
        return {};
    }
}

// Whether arrays and objects nest deeper than `limit` anywhere in the text,
// brackets inside strings not counted. Malformed text is left to the parser.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            i = json_string_end(text, i + 1);
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::string nesting_error() {
    return "nesting exceeds " + std::to_string(kMaxJsonDepth) + " levels";
}

// The library's own error, handed on as it reported it.
class ReadError final : public nlohmann::detail::exception {
  public:
    ReadError(int id, const char* what) : exception(id, what) {}
};

// Takes nothing, keeps the first parse error: the error of a text read
// again as it is, once a read with its long strings spliced out failed.
class ErrorOnly final : public nlohmann::json_sax<nlohmann::json> {
  public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& error) override {
        position_ = position;
        token_ = token;
        error_.emplace(error.id, error.what());
        return false;
    }

    std::size_t position_ = 0;
    std::string token_;
    std::optional<ReadError> error_;
};

// Hands the reader what the library reads of a text whose long strings are
// spliced out, each long string's decoded text in place of its stand-in.
// A parse error is the one the text as it is gives: positions differ.
class Splicing final : public nlohmann::json_sax<nlohmann::json> {
  public:
    Splicing(nlohmann::json_sax<nlohmann::json>& reader, SplicedText& text)
        : reader_(reader), text_(text) {}

    bool null() override { return reader_.null(); }
    bool boolean(bool flag) override { return reader_.boolean(flag); }
    bool number_integer(number_integer_t n) override { return reader_.number_integer(n); }
    bool number_unsigned(number_unsigned_t n) override { return reader_.number_unsigned(n); }
    bool number_float(number_float_t n, const string_t& text) override {
        return reader_.number_float(n, text);
    }
    bool string(string_t& text) override {
        if (!spliced()) return reader_.string(text);
        std::string decoded = decode_long_string(text_.text(), text_.literals()[taken_ - 1]);
        return reader_.string(decoded);
    }
    bool binary(binary_t& bytes) override { return reader_.binary(bytes); }
    bool start_object(std::size_t n) override { return reader_.start_object(n); }
    bool start_array(std::size_t n) override { return reader_.start_array(n); }
    bool key(string_t& name) override {
        if (!spliced()) return reader_.key(name);
        std::string decoded = decode_long_string(text_.text(), text_.literals()[taken_ - 1]);
        return reader_.key(decoded);
    }
    bool end_object() override { return reader_.end_object(); }
    bool end_array() override { return reader_.end_array(); }
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& error) override {
        ErrorOnly raw;
        nlohmann::json::sax_parse(text_.text(), &raw);
        if (!raw.error_) return reader_.parse_error(position, token, error);
        return reader_.parse_error(raw.position_, raw.token_, *raw.error_);
    }

  private:
    // Whether the string just read is the stand-in of a long one.
    bool spliced() {
        if (text_.passed() == taken_) return false;
        taken_ = text_.passed();
        return true;
    }

    nlohmann::json_sax<nlohmann::json>& reader_;
    SplicedText& text_;
    std::size_t taken_ = 0;
};

// nlohmann::json::sax_parse of the text, its long strings read without the
// library's copies of them.
bool read_text(std::string_view text, nlohmann::json_sax<nlohmann::json>& reader) {
    std::vector<LongString> literals = find_long_strings(text);
    if (literals.empty()) return nlohmann::json::sax_parse(text, &reader);
    SplicedText spliced(text, std::move(literals));
    Splicing splicing(reader, spliced);
    return nlohmann::json::sax_parse(spliced.begin(), spliced.end(), &splicing);
}

// The memory a value takes once built, as the library lays trees out: a
// slot with room to grow for each value, the container of an array or
// object, a map node and its key for each member, a text's own allocation.
constexpr std::size_t kTreeValueBytes = 32;
constexpr std::size_t kTreeContainerBytes = 64;
constexpr std::size_t kTreeMemberBytes = 96;
constexpr std::size_t kTreeStringBytes = 48;
// What parse_json lets the tree of a text take at the least.
constexpr std::size_t kTreeHoldFloor = std::size_t{16} << 20;

std::size_t tree_text_bytes(std::size_t length) {
    // Up to 15 bytes stay inside the string object; longer texts get an
    // allocation of their own (with its terminator and the allocator's
    // header).
    return length > 15 ? length + 17 : 0;
}

// Counts what the tree of a whole text would take, without building it;
// stops once the count passes the limit.
class TreeCounter final : public nlohmann::json_sax<nlohmann::json> {
  public:
    explicit TreeCounter(std::size_t limit) : limit_(limit) {}

    bool null() override { return charge(0); }
    bool boolean(bool) override { return charge(0); }
    bool number_integer(number_integer_t) override { return charge(0); }
    bool number_unsigned(number_unsigned_t) override { return charge(0); }
    bool number_float(number_float_t, const string_t&) override { return charge(0); }
    bool string(string_t& text) override {
        return charge(kTreeStringBytes + tree_text_bytes(text.size()));
    }
    bool binary(binary_t&) override { return charge(0); }
    bool start_object(std::size_t) override { return charge(kTreeContainerBytes); }
    bool start_array(std::size_t) override { return charge(kTreeContainerBytes); }
    bool key(string_t& name) override {
        return charge(kTreeMemberBytes + tree_text_bytes(name.size()));
    }
    bool end_object() override { return true; }
    bool end_array() override { return true; }
    // The parser reports its own errors when the tree is built.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    bool over() const { return bytes_ > limit_; }

  private:
    bool charge(std::size_t bytes) {
        bytes_ += kTreeValueBytes + bytes;
        return bytes_ <= limit_;
    }

    std::size_t limit_;
    std::size_t bytes_ = 0;
};

// The densest values ("[]," and "\"\",") build about 32 bytes of tree for
// each byte of text: below this size (with room to spare) a text's tree
// always fits the floor, and is not counted first.
constexpr std::size_t kUncountedTextBytes = kTreeHoldFloor / 64;

}  // namespace

std::expected<nlohmann::json, std::string> parse_json(std::string_view text) {
    return parse_json(text, nullptr);
}

std::expected<nlohmann::json, std::string> parse_json(
    std::string_view text, const nlohmann::json::parser_callback_t& callback) {
    if (nests_deeper_than(text, kMaxJsonDepth)) return std::unexpected(nesting_error());
    try {
        if (text.size() > kUncountedTextBytes) {
            const std::size_t limit = kTreeHoldFloor + text.size();
            TreeCounter counter(limit);
            read_text(text, counter);
            if (counter.over()) {
                return std::unexpected("the value would take more than " + std::to_string(limit) +
                                       " bytes in memory");
            }
        }
        return nlohmann::json::parse(text, callback);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

std::string json_error_text(std::string_view error) {
    if (auto end = error.find("] "); error.starts_with("[json.exception.") && end != error.npos)
        error.remove_prefix(end + 2);
    return std::string(error);
}

std::string json_compact(const nlohmann::json& value) {
    return dump(value, -1);
}
std::string json_compact(const nlohmann::ordered_json& value) {
    return dump(value, -1);
}
std::string json_pretty(const nlohmann::json& value) {
    return dump(value, 2);
}
std::string json_pretty(const nlohmann::ordered_json& value) {
    return dump(value, 2);
}

}  // namespace nostr
