/*
 * Reads Nostr events out of relay JSON, checks their shape and signature, and keeps checked
 * answers for later reading. Most functions work on JsonValue views into the answer's text, so
 * that text must outlive them; read_event copies what it needs into an owned event.
 * event_shape_error is the common gate: read_event and CheckedAnswer::check_events both refuse
 * what it refuses. check_signature is a separate step that rebuilds the hashed text from the
 * members themselves.
 */
#include "client/answer.h"

#include <deque>

#include "nostr/hex.h"
#include "nostr/keys.h"
#include "nostr/sha256.h"

namespace korvel {

std::string not_a_sequence(nostr::JsonKind kind) {
    const char* name = "null";
    switch (kind) {
        case nostr::JsonKind::Null:
            name = "null";
            break;
        case nostr::JsonKind::Boolean:
            name = "boolean";
            break;
        case nostr::JsonKind::Number:
            name = "number";
            break;
        case nostr::JsonKind::String:
            name = "string";
            break;
        case nostr::JsonKind::Array:
            name = "array";
            break;
        case nostr::JsonKind::Object:
            name = "object";
            break;
    }
    return std::string("invalid type: ") + name + ", expected a sequence";
}

// Returning false from the callback stops the walk after one event; with no event in the answer
// the result is a default JsonValue.
nostr::JsonValue first_event(nostr::JsonValue answer) {
    nostr::JsonValue first;
    each_event(answer, [&first](nostr::JsonValue event) {
        first = event;
        return false;
    });
    return first;
}

// Gathers the known members in a single pass. An absent member leaves its field at the default,
// and a repeated one keeps the value visited last.
EventFields read_event_fields(nostr::JsonValue event) {
    EventFields fields;
    event.each_member([&fields](std::string_view name, nostr::JsonValue value) {
        // An empty name is legal JSON, and front() on it would be undefined.
        if (name.empty()) return;
        switch (name.front()) {
            case 'i':
                if (name == "id") fields.id = value;
                break;
            case 'p':
                if (name == "pubkey") fields.pubkey = value;
                break;
            case 'c':
                if (name == "created_at") {
                    fields.created_at = value;
                } else if (name == "content") {
                    fields.content = value;
                }
                break;
            case 'k':
                if (name == "kind") fields.kind = value;
                break;
            case 't':
                if (name == "tags") fields.tags = value;
                break;
            case 's':
                if (name == "sig") fields.sig = value;
                break;
            default:
                break;
        }
    });
    return fields;
}

// The returned view may point into `scratch`, so use it before that buffer is changed or reused
// for another value.
std::string_view EventTag::text(std::size_t index, std::string& scratch) const {
    if (!has_string(index)) return {};
    return values[index].string(scratch);
}

std::optional<std::string> EventTag::string(std::size_t index) const {
    if (!has_string(index)) return std::nullopt;
    return values[index].string();
}

std::string first_tag_value(nostr::JsonValue tags, std::string_view name) {
    std::optional<std::string> value;
    each_tag(tags, [&](const EventTag& tag) {
        if (!tag.named(name)) return true;
        // The first tag of this name decides even when it has no string value: the result is then
        // empty, and later tags of the same name are not tried.
        value = tag.string(1).value_or("");
        return false;
    });
    return value.value_or("");
}

std::optional<std::uint64_t> non_negative(nostr::JsonValue value) {
    if (auto number = value.as_unsigned()) return number;
    // A negative number gives no value here, and so 0 from unsigned_or_zero.
    if (auto number = value.as_signed(); number && *number >= 0)
        return static_cast<std::uint64_t>(*number);
    return std::nullopt;
}

std::uint64_t unsigned_or_zero(nostr::JsonValue value) {
    return non_negative(value).value_or(0);
}

namespace {

const char* kTagsShape = "event tags must be an array of arrays of strings";

// A member that must be a string of lower-case hex digits of a length.
bool is_hex_member(nostr::JsonValue value, std::size_t length) {
    std::string scratch;
    return value.is_string() && nostr::is_lower_hex(value.string(scratch), length);
}

std::string hex_error(const char* name, std::size_t length) {
    return std::string("event ") + name + " must be " + std::to_string(length) +
           " lower-case hex digits";
}

bool tags_are_strings(nostr::JsonValue tags) {
    if (!tags.is_array()) return false;
    bool strings = true;
    tags.each_element([&](nostr::JsonValue tag) {
        // The assignment records the failure and, being the callback's result, stops the walk as
        // well. The inner walk does the same at the first non-string value, and returning
        // `strings` then stops the outer one. Empty arrays pass.
        if (!tag.is_array()) return strings = false;
        tag.each_element([&](nostr::JsonValue value) { return strings = value.is_string(); });
        return strings;
    });
    return strings;
}

}  // namespace

// Stops at the first fault, so the order of the tests decides which message an event with several
// faults gets.
std::optional<std::string> event_shape_error(nostr::JsonValue element) {
    if (!element.is_object()) return "event must be a JSON object";
    const EventFields fields = read_event_fields(element);
    if (!is_hex_member(fields.id, 64)) return hex_error("id", 64);
    if (!is_hex_member(fields.pubkey, 64)) return hex_error("pubkey", 64);
    if (!is_hex_member(fields.sig, 128)) return hex_error("sig", 128);
    if (!fields.created_at.as_unsigned()) return "event created_at must be a non-negative integer";
    const auto kind = fields.kind.as_unsigned();
    // This bound is what lets read_event narrow the kind to 16 bits without loss.
    if (!kind || *kind > 65535) return "event kind must be an integer from 0 to 65535";
    if (!tags_are_strings(fields.tags)) return kTagsShape;
    if (!fields.content.is_string()) return "event content must be a string";
    return std::nullopt;
}

std::expected<nostr::Event, std::string> read_event(nostr::JsonValue element) {
    // Must come first: the dereferences below rely on each member having the type and range tested
    // here.
    if (auto error = event_shape_error(element)) return std::unexpected(std::move(*error));
    const EventFields fields = read_event_fields(element);
    nostr::Event event;
    event.id = *fields.id.string();
    event.pubkey = *fields.pubkey.string();
    event.sig = *fields.sig.string();
    event.created_at = *fields.created_at.as_unsigned();
    event.kind = static_cast<std::uint16_t>(*fields.kind.as_unsigned());
    event.content = *fields.content.string();
    // Each tag's values, decoded where they must be, handed to the tag text
    // together; the buffers are reused from tag to tag.
    event.tag_text.reserve(fields.tags.text().size());
    std::vector<std::string_view> values;
    std::deque<std::string> scratch;  // grows without moving what it holds
    fields.tags.each_element([&](nostr::JsonValue tag) {
        values.clear();
        tag.each_element([&](nostr::JsonValue value) {
            // Each position in a tag has its own buffer, because every view in `values` must stay
            // good until add() takes them together. For the third value of a tag, values.size() is
            // 2, so scratch[2] is made if no earlier tag needed it.
            if (scratch.size() <= values.size()) scratch.emplace_back();
            values.push_back(value.string(scratch[values.size()]));
        });
        event.tag_text.add(values);
    });
    return event;
}

namespace {

// Feeds a hash the canonical text as it is made, in pieces of 64 KiB.
class CanonicalDigest {
  public:
    void put(std::string_view text) {
        // The size is tested after appending, so a long text goes to the hash in one piece larger
        // than 64 KiB; piece borders do not affect the digest.
        piece_ += text;
        if (piece_.size() >= kPiece) flush();
    }
    void string(std::string_view text) {
        nostr::append_json_string(piece_, text);
        if (piece_.size() >= kPiece) flush();
    }
    nostr::Bytes32 finish() {
        // Hashes the remainder below one full piece; without it the end of the text would be left
        // out.
        flush();
        return digest_.finish();
    }

  private:
    static constexpr std::size_t kPiece = std::size_t{64} << 10;
    void flush() {
        digest_.update({reinterpret_cast<const std::uint8_t*>(piece_.data()), piece_.size()});
        piece_.clear();
    }
    nostr::Sha256 digest_;
    std::string piece_;
};

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> hex_bytes(std::string_view hex) {
    auto bytes = nostr::from_hex(hex);
    // The length is checked before the copy, since the output array has room for exactly N bytes.
    if (!bytes || bytes->size() != N) return std::nullopt;
    std::array<std::uint8_t, N> out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

}  // namespace

// Rebuilds the NIP-01 form [0,pubkey,created_at,kind,tags,content] without whitespace and hashes
// it with SHA-256. A changed separator, order or escape would give another id and make genuine
// events fail.
Signature check_signature(nostr::JsonValue event) {
    const EventFields fields = read_event_fields(event);
    std::string scratch;
    CanonicalDigest digest;
    digest.put("[0,");
    // One scratch buffer serves all members, because the digest copies or hashes each text before
    // the next is decoded.
    digest.string(fields.pubkey.string(scratch));
    digest.put(",");
    digest.put(std::to_string(unsigned_or_zero(fields.created_at)));
    digest.put(",");
    digest.put(std::to_string(unsigned_or_zero(fields.kind)));
    digest.put(",[");
    bool first_tag = true;
    fields.tags.each_element([&](nostr::JsonValue tag) {
        // Commas go before every item but the first: tags t,a and e come out as [["t","a"],["e"]].
        digest.put(first_tag ? "[" : ",[");
        first_tag = false;
        bool first_value = true;
        tag.each_element([&](nostr::JsonValue value) {
            if (!first_value) digest.put(",");
            first_value = false;
            digest.string(value.string(scratch));
        });
        digest.put("]");
    });
    digest.put("],");
    digest.string(fields.content.string(scratch));
    digest.put("]");
    const nostr::Bytes32 id = digest.finish();
    // The id is compared before the signature is looked at, and verification below uses the
    // computed id, so the signature is tied to the content as read.
    if (nostr::to_hex(id) != fields.id.string(scratch)) return Signature::WrongId;
    const auto key = hex_bytes<32>(fields.pubkey.string(scratch));
    const auto signature = hex_bytes<64>(fields.sig.string(scratch));
    // A key or signature that is not hex of the right length counts as a bad signature, not as a
    // separate error.
    if (!key || !signature || !nostr::verify_signature(*key, id, *signature))
        return Signature::BadSignature;
    return Signature::Valid;
}

void expand_tags(nostr::Event& event) {
    // Decoded tags are appended to those already in `tags`, and the text is emptied afterwards, so
    // a second call adds nothing.
    if (event.tag_text.empty()) return;
    nostr::Tags tags = event.tag_text.tags();
    event.tags.insert(event.tags.end(), std::make_move_iterator(tags.begin()),
                      std::make_move_iterator(tags.end()));
    event.tag_text = {};
}

std::expected<CheckedAnswer, std::string> CheckedAnswer::check(std::string text) {
    auto root = nostr::check_json(text);
    if (!root) return std::unexpected(std::move(root.error()));
    // The root is kept as an offset and a length, both taken before the move: moving a short
    // string can relocate its characters, which would leave a pointer into the old one dangling.
    const auto offset = static_cast<std::size_t>(root->text().data() - text.data());
    const std::size_t length = root->text().size();
    return CheckedAnswer(std::move(text), offset, length);
}

std::expected<CheckedAnswer, std::string> CheckedAnswer::check_events(std::string text) {
    auto answer = check(std::move(text));
    if (!answer) return answer;
    if (!answer->root().is_array()) return std::unexpected("expected an array of events");
    // An element that is no object is no event, here as for every reader;
    // an object must be a whole event.
    std::optional<std::string> error;
    korvel::each_event(answer->root(), [&error](nostr::JsonValue element) {
        error = event_shape_error(element);
        // Stops at the first malformed event, and that one fault refuses the whole answer.
        return !error;
    });
    if (error) return std::unexpected(std::move(*error));
    return answer;
}

void AnswerPages::add(CheckedAnswer page) {
    // The size has to be read before the page is moved from.
    bytes_ += page.size();
    pages_.push_back(std::move(page));
}

}  // namespace korvel
