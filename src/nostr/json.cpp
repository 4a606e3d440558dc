#include "nostr/json.h"

#include <array>
#include <cstring>
#include <memory>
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

// Builds each element of a top-level array as the library's own tree
// builder does (a repeated key keeps its last value) and hands it over once
// it is complete. The values inside any other top-level value are passed by.
class ElementReader final : public nlohmann::json_sax<nlohmann::json> {
  public:
    using json = nlohmann::json;

    ElementReader(const std::function<void(json&)>& element, TreeBudget budget, std::size_t spent)
        : element_(element), budget_(budget), total_bytes_(spent) {}

    bool null() override { return charge(0) && value(json(nullptr)); }
    bool boolean(bool flag) override { return charge(0) && value(json(flag)); }
    bool number_integer(number_integer_t number) override {
        return charge(0) && value(json(number));
    }
    bool number_unsigned(number_unsigned_t number) override {
        return charge(0) && value(json(number));
    }
    bool number_float(number_float_t number, const string_t&) override {
        return charge(0) && value(json(number));
    }
    bool string(string_t& text) override {
        // The text is moved, not copied: it may be most of the answer.
        return charge(kTreeStringBytes + tree_text_bytes(text.size())) &&
               value(json(std::move(text)));
    }
    bool binary(binary_t& bytes) override { return value(json(bytes)); }
    bool start_object(std::size_t) override {
        return charge(kTreeContainerBytes) && open(json::value_t::object);
    }
    bool start_array(std::size_t) override {
        return charge(kTreeContainerBytes) && open(json::value_t::array);
    }
    bool key(string_t& name) override {
        if (!building()) return true;
        if (!charge(kTreeMemberBytes + tree_text_bytes(name.size()))) return false;
        slot_ = &(*open_.back())[name];
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        error_ = {error.what(), false};
        return false;
    }

    // Builds the top-level value itself, as if it were an array's element.
    void read_whole() { top_ = json::value_t::array; }

    json::value_t top() const { return top_.value_or(json::value_t::discarded); }
    const JsonReadError& error() const { return error_; }
    std::size_t spent() const { return total_bytes_; }

  private:
    // Counts what a value about to be built inside an element takes (its
    // slot, told apart from what else it needs); false, with the error, once
    // the element or all of them together would pass the budget.
    bool charge(std::size_t bytes) {
        if (top_ != json::value_t::array) return true;  // passed by, never built
        bytes += kTreeValueBytes;
        element_bytes_ += bytes;
        total_bytes_ += bytes;
        if (element_bytes_ > budget_.element) return refuse("an element", budget_.element);
        if (total_bytes_ > budget_.total) return refuse("the elements", budget_.total);
        return true;
    }

    bool refuse(const char* what, std::size_t limit) {
        error_ = {std::string(what) + " would take more than " + std::to_string(limit) +
                      " bytes in memory",
                  true};
        return false;
    }

    // Inside an element of a top-level array.
    bool building() const { return top_ == json::value_t::array && !open_.empty(); }

    bool value(json&& value) {
        if (!top_) {
            top_ = value.type();
        } else if (top_ == json::value_t::array) {
            if (open_.empty()) {
                hand_over(value);
            } else {
                place(std::move(value));
            }
        }
        return true;
    }

    bool open(json::value_t type) {
        if (!top_) {
            top_ = type;
        } else if (top_ == json::value_t::array) {
            if (open_.empty()) {
                current_ = json(type);
                open_.push_back(&current_);
            } else {
                open_.push_back(place(json(type)));
            }
        }
        return true;
    }

    bool close() {
        if (!building()) return true;  // the top-level value ends, or one passed by
        open_.pop_back();
        if (open_.empty()) hand_over(current_);
        return true;
    }

    void hand_over(json& element) {
        element_(element);
        element = json();
        element_bytes_ = 0;
    }

    // Adds the value to the innermost open array, or under the last key read.
    json* place(json&& value) {
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }

    const std::function<void(json&)>& element_;
    TreeBudget budget_;
    std::size_t element_bytes_ = 0;  // the element being built
    std::size_t total_bytes_;        // every element so far
    std::optional<json::value_t> top_;
    json current_;             // the element being built
    std::vector<json*> open_;  // its arrays and objects not closed yet, outermost first
    json* slot_ = nullptr;     // the member of the innermost open object named last
    JsonReadError error_;
};

// Counts what the tree of a whole text would take, as ElementReader counts
// it, without building it; stops once the count passes the limit.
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

std::expected<void, std::string> walk_json(std::string_view text, JsonWalker& walker) {
    if (nests_deeper_than(text, kMaxJsonDepth)) return std::unexpected(nesting_error());
    if (!read_text(text, walker) && !walker.error().empty()) return std::unexpected(walker.error());
    return {};
}

std::size_t tree_text_bytes(std::size_t length) {
    // Up to 15 bytes stay inside the string object; longer texts get an
    // allocation of their own (with its terminator and the allocator's
    // header).
    return length > 15 ? length + 17 : 0;
}

std::expected<nlohmann::json::value_t, JsonReadError> parse_json_elements(
    std::string_view text, const std::function<void(nlohmann::json&)>& element, TreeBudget budget,
    std::size_t* spent) {
    if (nests_deeper_than(text, kMaxJsonDepth))
        return std::unexpected(JsonReadError{nesting_error(), false});
    ElementReader reader(element, budget, spent != nullptr ? *spent : 0);
    bool read = false;
    try {
        read = read_text(text, reader);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(JsonReadError{error.what(), false});
    }
    if (spent != nullptr) *spent = reader.spent();
    if (!read) return std::unexpected(reader.error());
    return reader.top();
}

std::vector<std::string_view> json_array_element_texts(std::string_view array) {
    std::vector<std::string_view> elements;
    for_each_json_array_element(array,
                                [&elements](std::string_view text) { elements.push_back(text); });
    return elements;
}

void for_each_json_array_element(std::string_view array,
                                 const std::function<void(std::string_view)>& element) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    auto take = [&](std::size_t start, std::size_t end) {
        while (end > start && is_space(array[end - 1])) --end;
        element(array.substr(start, end - start));
    };
    std::size_t i = array.find('[');
    if (i == std::string_view::npos) return;
    std::size_t depth = 0;
    std::size_t start = std::string_view::npos;  // of the element being read
    for (++i; i < array.size(); ++i) {
        const char c = array[i];
        if (start == std::string_view::npos) {
            if (is_space(c)) continue;
            if (c == ']') return;  // the empty array
            start = i;
        }
        switch (c) {
            case '"':
                i = json_string_end(array, i + 1);
                break;
            case '[':
            case '{':
                ++depth;
                break;
            case ']':
            case '}':
                if (depth == 0) {
                    take(start, i);
                    return;
                }
                --depth;
                break;
            case ',':
                if (depth == 0) {
                    take(start, i);
                    start = std::string_view::npos;
                }
                break;
            default:
                break;
        }
    }
}

std::expected<nlohmann::json, JsonReadError> parse_json_within(std::string_view text,
                                                               std::size_t limit,
                                                               std::string_view what) {
    if (nests_deeper_than(text, kMaxJsonDepth))
        return std::unexpected(JsonReadError{nesting_error(), false});
    try {
        // No text builds more than 64 bytes of tree for each of its bytes.
        if (text.size() > limit / 64) {
            TreeCounter counter(limit);
            read_text(text, counter);
            if (counter.over()) {
                return std::unexpected(JsonReadError{std::string(what) + " would take more than " +
                                                         std::to_string(limit) + " bytes in memory",
                                                     true});
            }
        }
        nlohmann::json value;
        const std::function<void(nlohmann::json&)> keep = [&value](nlohmann::json& whole) {
            value = std::move(whole);
        };
        ElementReader reader(keep, {}, 0);
        reader.read_whole();
        if (!read_text(text, reader)) return std::unexpected(reader.error());
        return value;
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(JsonReadError{error.what(), false});
    }
}

std::string json_error_text(std::string_view error) {
    if (auto end = error.find("] "); error.starts_with("[json.exception.") && end != error.npos)
        error.remove_prefix(end + 2);
    return std::string(error);
}

namespace {

// Gathers the writer's many small pieces into blocks before handing them on.
class PieceWriter final : public nlohmann::detail::output_adapter_protocol<char> {
  public:
    explicit PieceWriter(const std::function<void(std::string_view)>& write) : write_(write) {}
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    void write_character(char c) override {
        if (used_ == kBlock) flush();
        block_[used_++] = c;
    }
    void write_characters(const char* text, std::size_t length) override {
        if (length > kBlock - used_) {
            flush();
            if (length >= kBlock) {
                write_(std::string_view(text, length));
                return;
            }
        }
        std::memcpy(block_.data() + used_, text, length);
        used_ += length;
    }
    void flush() {
        if (used_ > 0) write_(std::string_view(block_.data(), used_));
        used_ = 0;
    }

  private:
    static constexpr std::size_t kBlock = 65536;
    const std::function<void(std::string_view)>& write_;
    std::array<char, kBlock> block_{};
    std::size_t used_ = 0;
};

}  // namespace

void write_json_compact(const nlohmann::json& value,
                        const std::function<void(std::string_view)>& write) {
    auto pieces = std::make_shared<PieceWriter>(write);
    nlohmann::detail::serializer<nlohmann::json> writer(pieces, ' ',
                                                        nlohmann::json::error_handler_t::replace);
    try {
        writer.dump(value, false, false, 0);
    } catch (const nlohmann::json::exception&) {
        // As json_compact: the replace handler leaves the writer nothing of
        // its own to throw.
    }
    pieces->flush();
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
