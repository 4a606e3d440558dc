/*
 * Reads and checks auth tags, JSON arrays holding the label "auth", an owner public key, a
 * conditions string and a signature. parse_auth_tag checks the form and returns the tag without
 * checking the signature; verify_auth_tag also verifies it over the hash of the text from
 * build_preimage and returns the owner's key. Both start with read_auth_array and share
 * validate_conditions, which checks how conditions are written, not whether an event meets them.
 * Failures come back as SdkError values with a message.
 */
#include "sdk/auth_tag.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "nostr/hex.h"
#include "nostr/keys.h"
#include "sdk/checks.h"

namespace korvel::sdk::nip_oa {
namespace {

// Both maxima are inclusive: "kind=65535" passes and "kind=65536" fails.
constexpr std::uint64_t kMaxKind = 65535;
constexpr std::uint64_t kMaxTimestamp = 4294967295;

std::unexpected<SdkError> fail(std::string text) {
    return std::unexpected(SdkError::invalid_input(std::move(text)));
}

// A fixed set, independent of the locale, unlike std::isspace.
bool is_ascii_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The array with four elements whose first is the string "auth".
std::expected<std::vector<nlohmann::json>, SdkError> read_auth_array(std::string_view json_text) {
    auto elements = parse_json_array(json_text);
    if (!elements) return std::unexpected(std::move(elements.error()));
    // Callers index elements 1 to 3 without a further size check, so this must hold before the
    // array is returned.
    if (elements->size() != 4)
        return fail("auth tag must have 4 elements, got " + std::to_string(elements->size()));
    const nlohmann::json& label = (*elements)[0];
    // get_ref throws when the type does not match, so each element is tested with is_string before
    // its text is taken.
    if (!label.is_string()) return fail("element 0 must be a string");
    const auto& text = label.get_ref<const std::string&>();
    if (text != "auth") return fail("first element must be \"auth\", got \"" + text + "\"");
    return elements;
}

}  // namespace

std::expected<std::vector<nlohmann::json>, SdkError> parse_json_array(std::string_view text) {
    nlohmann::json value;
    try {
        // The library reports bad input, including text after the array, by throwing; catching it
        // here keeps the error in the return value.
        value = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return fail(std::string("invalid JSON: ") + e.what());
    }
    if (!value.is_array()) return fail("auth tag must be a JSON array");
    return value.get<std::vector<nlohmann::json>>();
}

std::expected<void, SdkError> validate_canonical_decimal(std::string_view name,
                                                         std::string_view value,
                                                         std::uint64_t maximum) {
    const std::string label(name);
    if (value.empty()) return fail(label + " value must not be empty");
    // Gives each number a single spelling: "0" passes, "00" and "07" do not. It runs before the
    // digit test, so "0x" is reported as a leading zero.
    if (value.size() >= 2 && value[0] == '0')
        return fail(label + " value has leading zero: " + quoted(value));
    std::uint64_t number = 0;
    bool overflow = false;
    for (char c : value) {
        if (c < '0' || c > '9')
            return fail(label + " value is not a valid decimal: " + quoted(value));
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Overflow is noted rather than returned at once, so that a bad character further on is
        // still reported as such: twenty nines followed by "x" is an invalid decimal, not out of
        // range. Once set, `number` is no longer updated or used.
        if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
        if (!overflow) number = number * 10 + digit;
    }
    if (overflow)
        return fail(label + " value out of range: number too large to fit in target type");
    if (number > maximum) {
        return fail(label + " value " + std::string(value) + " out of range [0, " +
                    std::to_string(maximum) + "]");
    }
    return {};
}

std::expected<void, SdkError> validate_conditions(std::string_view conditions) {
    // An empty string means no conditions and is valid, whereas an empty clause between or beside
    // '&' is an error.
    if (conditions.empty()) return {};
    for (char c : conditions) {
        if (is_ascii_whitespace(c)) return fail("conditions must not contain whitespace");
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t amp = conditions.find('&', start);
        // For "kind=1&created_at<5" the first '&' is at 6, giving "kind=1"; the search resumes at
        // 7, finds none, and substr with npos takes the rest. After a trailing '&', `start` equals
        // the size, which substr allows, and the empty result is rejected below.
        const std::string_view clause =
            conditions.substr(start, amp == std::string_view::npos ? amp : amp - start);
        std::expected<void, SdkError> checked;
        if (clause.empty()) {
            return fail("empty clause in conditions (leading/trailing/double '&')");
        } else if (clause.starts_with("kind=")) {
            // The offsets 5 and 11 are the lengths of the matched prefixes, leaving just the
            // number.
            checked = validate_canonical_decimal("kind", clause.substr(5), kMaxKind);
        } else if (clause.starts_with("created_at<")) {
            checked = validate_canonical_decimal("created_at<", clause.substr(11), kMaxTimestamp);
        } else if (clause.starts_with("created_at>")) {
            checked = validate_canonical_decimal("created_at>", clause.substr(11), kMaxTimestamp);
        } else {
            return fail("unsupported clause: " + quoted(clause));
        }
        // The first bad clause ends the check. Clauses are judged singly, not against one another.
        if (!checked) return checked;
        if (amp == std::string_view::npos) return {};
        start = amp + 1;
    }
}

// Signer and verifier must produce exactly these bytes. The conditions go in as written, so
// reordering clauses changes the hash, and empty conditions leave a trailing ':'.
std::string build_preimage(const nostr::Bytes32& agent_public_key, std::string_view conditions) {
    std::string preimage(kPreimageLabel);
    preimage += ':';
    preimage += nostr::to_hex(agent_public_key);
    preimage += ':';
    preimage += conditions;
    return preimage;
}

std::expected<nostr::Tag, SdkError> parse_auth_tag(std::string_view json_text) {
    auto elements = read_auth_array(json_text);
    if (!elements) return std::unexpected(std::move(elements.error()));
    const auto& owner = (*elements)[1];
    if (!owner.is_string()) return fail("element 1 (owner pubkey) must be a string");
    const auto& owner_text = owner.get_ref<const std::string&>();
    // 64 lower-case hex digits spell the 32 bytes of a key; upper case is refused.
    if (!nostr::is_lower_hex(owner_text, 64))
        return fail("owner pubkey must be 64 hex chars, got " + quoted(owner_text));

    const auto& conditions = (*elements)[2];
    if (!conditions.is_string()) return fail("element 2 (conditions) must be a string");
    const auto& conditions_text = conditions.get_ref<const std::string&>();
    if (auto valid = validate_conditions(conditions_text); !valid)
        return std::unexpected(std::move(valid.error()));

    const auto& signature = (*elements)[3];
    if (!signature.is_string()) return fail("element 3 (signature) must be a string");
    const auto& signature_text = signature.get_ref<const std::string&>();
    // A signature is 64 bytes, hence 128 digits.
    if (!nostr::is_lower_hex(signature_text, 128)) {
        return fail("signature must be 128 hex chars, got length " +
                    std::to_string(signature_text.size()));
    }
    // The label can be a constant because read_auth_array accepts no other.
    return nostr::Tag{"auth", owner_text, conditions_text, signature_text};
}

std::expected<nostr::Bytes32, SdkError> verify_auth_tag(std::string_view json_text,
                                                        const nostr::Bytes32& agent_public_key) {
    auto elements = read_auth_array(json_text);
    if (!elements) return std::unexpected(std::move(elements.error()));
    const auto& owner = (*elements)[1];
    const auto& conditions = (*elements)[2];
    const auto& signature = (*elements)[3];
    if (!owner.is_string()) return fail("element 1 (owner pubkey) must be a string");
    if (!conditions.is_string()) return fail("element 2 (conditions) must be a string");
    if (!signature.is_string()) return fail("element 3 (signature) must be a string");
    const auto& conditions_text = conditions.get_ref<const std::string&>();

    auto owner_key = nostr::from_hex32(owner.get_ref<const std::string&>());
    if (!owner_key) return fail("invalid owner pubkey: " + owner_key.error().message);
    if (auto valid = validate_conditions(conditions_text); !valid)
        return std::unexpected(std::move(valid.error()));
    // Compares decoded bytes rather than hex text. An agent cannot vouch for itself, however valid
    // its signature.
    if (*owner_key == agent_public_key)
        return fail("owner and agent pubkeys must differ (self-attestation rejected)");

    auto signature_bytes = nostr::from_hex_exact(signature.get_ref<const std::string&>(),
                                                 std::tuple_size_v<nostr::Signature>);
    if (!signature_bytes) return fail("invalid signature hex: malformed signature");
    nostr::Signature signature_array{};
    // std::copy does not check the destination's size; it fits because from_hex_exact was asked
    // for exactly the array's length.
    std::copy(signature_bytes->begin(), signature_bytes->end(), signature_array.begin());

    // The agent's key and the conditions are hashed together, so a tag issued for another agent,
    // or one with edited conditions, fails verification. The owner's key is not in the text; it
    // enters as the key that the signature is checked against.
    const nostr::Bytes32 digest = nostr::sha256(build_preimage(agent_public_key, conditions_text));
    // Not every 32-byte value is a valid public key; testing it separately keeps that case apart
    // from a signature that does not match.
    if (!nostr::is_valid_public_key(*owner_key))
        return fail("owner pubkey xonly conversion failed: malformed public key");
    if (!nostr::verify_signature(*owner_key, digest, signature_array)) {
        return fail("signature verification failed: signature failed verification");
    }
    // Reached only after the signature has verified, so the caller may take this key as the one
    // that signed for the agent, but must still apply the conditions itself.
    return *owner_key;
}

}  // namespace korvel::sdk::nip_oa
