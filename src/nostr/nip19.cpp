/*
 * Converts between 32-byte keys, event ids or event coordinates and their bech32 text. Encoding
 * regroups bytes into 5-bit values, computes a checksum over the expanded prefix and those values,
 * and maps each value to a character. Decoding runs the same path backwards in bech32_decode,
 * after which decode_nip19 picks the entity by its prefix and checks the payload's shape. The
 * narrower decoders and the parsers for user-written text sit on top of decode_nip19. The
 * functions share only constant tables, and bad input comes back as an Error.
 */
#include "nostr/nip19.h"

#include <array>
#include <optional>

#include "nostr/hex.h"
#include "nostr/utf8.h"

namespace nostr {
namespace {

// A character's position is its 5-bit value: 'q' is 0, 'p' is 1, 'l' is 31. The digit '1' is
// absent, which lets it serve as the separator.
constexpr char charset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
// What polymod yields over a valid text, checksum included. Bech32m differs only in this constant,
// so the decoder can tell the two apart and report it.
constexpr std::uint32_t bech32_constant = 1;
constexpr std::uint32_t bech32m_constant = 0x2bc830a3;
// NIP-19 lifts bech32's 90-character limit (TLV entities are longer) and
// suggests 5000 instead.
constexpr std::size_t max_length = 5000;

// The inverse of charset, with -1 for characters outside it. Only lower-case letters have entries,
// so text must be lowered before the lookup.
constexpr std::array<std::int8_t, 128> charset_values = [] {
    std::array<std::int8_t, 128> values{};
    values.fill(-1);
    // Stops at 32 because the array also holds the string's terminating NUL, which is not a digit.
    for (int i = 0; i < 32; ++i)
        values[static_cast<unsigned char>(charset[i])] = static_cast<std::int8_t>(i);
    return values;
}();

// The checksum state is 30 bits wide, and each input value must be below 32. Order matters: prefix
// first, then data, then the six checksum places.
std::uint32_t polymod(const std::vector<std::uint8_t>& values) {
    constexpr std::uint32_t generator[] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                           0x2a1462b3};
    std::uint32_t check = 1;
    for (const std::uint8_t value : values) {
        // The five bits about to leave the state; each one that is set folds in its generator word
        // below. Masking with 0x1ffffff drops them, so the shift by 5 stays within 30 bits.
        const std::uint32_t top = check >> 25;
        check = (check & 0x1ffffff) << 5 ^ value;
        for (int i = 0; i < 5; ++i)
            if (top >> i & 1) check ^= generator[i];
    }
    return check;
}

// The high three bits of each character, a zero, then the low five bits of each. "npub" becomes 3
// 3 3 3 0 14 16 21 2.
std::vector<std::uint8_t> expand_hrp(std::string_view hrp) {
    std::vector<std::uint8_t> out;
    out.reserve(hrp.size() * 2 + 1);
    for (const char c : hrp)
        out.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) >> 5));
    out.push_back(0);
    for (const char c : hrp) out.push_back(static_cast<std::uint8_t>(c & 31));
    return out;
}

// The last group is padded with zero bits on the right. The byte 0xff gives 31 and 28, and 32
// bytes give 52 groups: 51 full ones and one holding the last bit.
std::vector<std::uint8_t> to_five_bits(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> out;
    out.reserve((bytes.size() * 8 + 4) / 5);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (const std::uint8_t byte : bytes) {
        // At most four bits are pending here, so older bits falling off the top do no harm; the
        // mask by 31 ignores them.
        accumulator = accumulator << 8 | byte;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.push_back(static_cast<std::uint8_t>(accumulator >> bits & 31));
        }
    }
    if (bits > 0) out.push_back(static_cast<std::uint8_t>(accumulator << (5 - bits) & 31));
    return out;
}

// Undoes to_five_bits and accepts only padding it could have written. Groups 31, 28 give 0xff; 31,
// 29 are refused because a leftover bit is set.
std::expected<std::vector<std::uint8_t>, Error> to_eight_bits(
    std::span<const std::uint8_t> groups) {
    std::vector<std::uint8_t> out;
    out.reserve(groups.size() * 5 / 8);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (const std::uint8_t group : groups) {
        // Twelve bits are enough: up to seven pending and five new.
        accumulator = (accumulator << 5 | group) & 0xfff;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(accumulator >> bits & 0xff));
        }
    }
    // Five or more leftover bits mean a whole superfluous group. Otherwise the shift moves the
    // leftover bits to the top of a byte, and the mask removes bits already written out. With
    // nothing left over, the result is zero and passes.
    if (bits >= 5 || (accumulator << (8 - bits) & 0xff) != 0)
        return std::unexpected(Error{"bech32 data has invalid padding"});
    return out;
}

// Used for error messages. Naddr is the fall-through, so a new alternative in the variant needs
// its own branch here.
std::string hrp_of(const Nip19& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Npub>) return "npub";
            if constexpr (std::is_same_v<T, Nsec>) return "nsec";
            if constexpr (std::is_same_v<T, Note>) return "note";
            return "naddr";
        },
        value);
}

std::expected<Bytes32, Error> exactly_32(const Bech32Data& decoded) {
    if (decoded.data.size() != 32)
        return std::unexpected(
            Error{decoded.hrp + " must hold 32 bytes, got " + std::to_string(decoded.data.size())});
    Bytes32 out{};
    std::copy(decoded.data.begin(), decoded.data.end(), out.begin());
    return out;
}

// Each record is a type byte, a length byte and that many value bytes: 0, 1, 'a' sets the
// identifier to "a". The flags tell a missing record from an empty or zero one, so an identifier
// of length zero counts as present.
std::expected<Naddr, Error> decode_naddr_tlv(const std::vector<std::uint8_t>& data) {
    Naddr address;
    bool has_identifier = false;
    bool has_author = false;
    bool has_kind = false;
    std::size_t at = 0;
    while (at < data.size()) {
        if (data.size() - at < 2) return std::unexpected(Error{"naddr has a truncated TLV record"});
        const std::uint8_t type = data[at];
        const std::size_t length = data[at + 1];
        at += 2;
        // Compares with the bytes that remain, before the span is formed, so the value cannot
        // reach past the data.
        if (data.size() - at < length)
            return std::unexpected(Error{"naddr has a truncated TLV record"});
        const std::span<const std::uint8_t> value(data.data() + at, length);
        at += length;
        const std::string text(value.begin(), value.end());
        // The first of a repeated single-valued record counts; unknown types
        // are skipped, as NIP-19 asks.
        switch (type) {
            case 0:
                // Tested before the value is checked, so a malformed repeat is ignored and not
                // reported. Author and kind do the same.
                if (has_identifier) break;
                if (!is_valid_utf8(text))
                    return std::unexpected(Error{"naddr identifier is not valid UTF-8"});
                address.identifier = text;
                has_identifier = true;
                break;
            case 1:
                if (!is_valid_utf8(text))
                    return std::unexpected(Error{"naddr relay is not valid UTF-8"});
                address.relays.push_back(text);
                break;
            case 2:
                if (has_author) break;
                if (length != 32) return std::unexpected(Error{"naddr author must be 32 bytes"});
                std::copy(value.begin(), value.end(), address.author.begin());
                has_author = true;
                break;
            case 3:
                if (has_kind) break;
                if (length != 4) return std::unexpected(Error{"naddr kind must be 4 bytes"});
                // Big-endian: 0, 0, 117, 48 is 117 * 256 + 48 = 30000.
                address.kind = std::uint32_t{value[0]} << 24 | std::uint32_t{value[1]} << 16 |
                               std::uint32_t{value[2]} << 8 | value[3];
                has_kind = true;
                break;
            default:
                break;
        }
    }
    if (!has_identifier) return std::unexpected(Error{"naddr is missing its identifier"});
    if (!has_author) return std::unexpected(Error{"naddr is missing its author"});
    if (!has_kind) return std::unexpected(Error{"naddr is missing its kind"});
    return address;
}

// The length is cut to one byte, so callers must pass at most 255 bytes; encode_naddr checks this
// first.
void append_tlv(std::vector<std::uint8_t>& out, std::uint8_t type,
                std::span<const std::uint8_t> value) {
    out.push_back(type);
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

// A view, not a copy: the text must outlive the span.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A decimal from 0 to 65535, digits only.
std::optional<std::uint32_t> parse_kind(std::string_view text) {
    // Five digits reach at most 99999, so the sum cannot overflow before the range check.
    if (text.empty() || text.size() > 5) return std::nullopt;
    std::uint32_t kind = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        kind = kind * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (kind > 65535) return std::nullopt;
    return kind;
}

}  // namespace

// The prefix must be lower case, since the checksum covers it as given while bech32_decode
// computes it over lowered text.
std::string bech32_encode(std::string_view hrp, const std::vector<std::uint8_t>& data) {
    const std::vector<std::uint8_t> groups = to_five_bits(data);
    std::vector<std::uint8_t> values = expand_hrp(hrp);
    values.insert(values.end(), groups.begin(), groups.end());
    // Six zeros stand where the checksum will go. XOR with the constant then yields the digits
    // that make polymod of the finished text equal it.
    values.resize(values.size() + 6, 0);
    const std::uint32_t check = polymod(values) ^ bech32_constant;
    std::string out(hrp);
    out += '1';
    for (const std::uint8_t group : groups) out += charset[group];
    // Splits the 30-bit checksum into six digits, highest first, with shifts 25, 20, down to 0.
    for (int i = 0; i < 6; ++i) out += charset[check >> (5 * (5 - i)) & 31];
    return out;
}

std::expected<Bech32Data, Error> bech32_decode(std::string_view text) {
    if (text.size() > max_length) return std::unexpected(Error{"bech32 text is too long"});
    bool has_lower = false;
    bool has_upper = false;
    for (const char c : text) {
        // Also keeps every later index inside the 128-entry table, whether char is signed or not.
        if (c < 33 || c > 126)
            return std::unexpected(Error{"bech32 text has an invalid character"});
        has_lower = has_lower || (c >= 'a' && c <= 'z');
        has_upper = has_upper || (c >= 'A' && c <= 'Z');
    }
    if (has_lower && has_upper)
        return std::unexpected(Error{"bech32 text mixes upper and lower case"});
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

    // The last '1' separates, because a prefix may contain one and the data cannot.
    const std::size_t separator = lower.rfind('1');
    if (separator == std::string::npos)
        return std::unexpected(Error{"bech32 text has no separator"});
    if (separator == 0) return std::unexpected(Error{"bech32 text has an empty prefix"});
    // Guarantees the six checksum groups that are subtracted from the size below.
    if (lower.size() - separator - 1 < 6) return std::unexpected(Error{"bech32 text is too short"});

    const std::string hrp = lower.substr(0, separator);
    std::vector<std::uint8_t> values = expand_hrp(hrp);
    const std::size_t data_start = values.size();
    for (std::size_t i = separator + 1; i < lower.size(); ++i) {
        const int value = charset_values[static_cast<unsigned char>(lower[i])];
        if (value < 0) return std::unexpected(Error{"bech32 text has an invalid character"});
        values.push_back(static_cast<std::uint8_t>(value));
    }
    const std::uint32_t check = polymod(values);
    if (check == bech32m_constant)
        return std::unexpected(Error{"bech32m checksum where bech32 is expected"});
    if (check != bech32_constant) return std::unexpected(Error{"bech32 checksum mismatch"});

    // Views the data inside values, without the prefix and checksum, so values must live until the
    // conversion is done.
    const std::span<const std::uint8_t> groups(values.data() + data_start,
                                               values.size() - data_start - 6);
    auto bytes = to_eight_bits(groups);
    if (!bytes) return std::unexpected(bytes.error());
    return Bech32Data{hrp, std::move(*bytes)};
}

std::string encode_npub(const Bytes32& public_key) {
    return bech32_encode("npub", {public_key.begin(), public_key.end()});
}
std::string encode_nsec(const Bytes32& secret_key) {
    std::vector<std::uint8_t> bytes(secret_key.begin(), secret_key.end());
    // The byte copy has a name so that it can be wiped once the text is made.
    std::string out = bech32_encode("nsec", bytes);
    wipe(bytes);
    return out;
}
std::string encode_note(const Bytes32& event_id) {
    return bech32_encode("note", {event_id.begin(), event_id.end()});
}

std::expected<std::string, Error> encode_naddr(const Naddr& address) {
    // A TLV length is one byte.
    if (address.identifier.size() > 255)
        return std::unexpected(Error{"naddr identifier is longer than 255 bytes"});
    for (const auto& relay : address.relays)
        if (relay.size() > 255)
            return std::unexpected(Error{"naddr relay is longer than 255 bytes"});
    std::vector<std::uint8_t> data;
    append_tlv(data, 0, as_bytes(address.identifier));
    for (const auto& relay : address.relays) append_tlv(data, 1, as_bytes(relay));
    append_tlv(data, 2, address.author);
    const std::uint8_t kind[] = {static_cast<std::uint8_t>(address.kind >> 24),
                                 static_cast<std::uint8_t>(address.kind >> 16),
                                 static_cast<std::uint8_t>(address.kind >> 8),
                                 static_cast<std::uint8_t>(address.kind)};
    append_tlv(data, 3, kind);
    return bech32_encode("naddr", data);
}

std::expected<Nip19, Error> decode_nip19(std::string_view text) {
    auto decoded = bech32_decode(text);
    if (!decoded) return std::unexpected(decoded.error());
    const std::string& hrp = decoded->hrp;
    // Handled before the others because its payload varies in length; the other three must hold
    // exactly 32 bytes.
    if (hrp == "naddr") {
        auto address = decode_naddr_tlv(decoded->data);
        if (!address) return std::unexpected(address.error());
        return Nip19{std::move(*address)};
    }
    if (hrp != "npub" && hrp != "nsec" && hrp != "note")
        return std::unexpected(Error{"unsupported bech32 prefix \"" + hrp + "\""});
    auto bytes = exactly_32(*decoded);
    // Comes before the error check so that it also runs when the length is wrong.
    wipe(decoded->data);
    if (!bytes) return std::unexpected(bytes.error());
    if (hrp == "npub") return Nip19{Npub{*bytes}};
    if (hrp == "nsec") return Nip19{Nsec{*bytes}};
    return Nip19{Note{*bytes}};
}

std::expected<Bytes32, Error> decode_npub(std::string_view text) {
    auto decoded = decode_nip19(text);
    if (!decoded) return std::unexpected(decoded.error());
    if (const auto* npub = std::get_if<Npub>(&*decoded)) return npub->key;
    return std::unexpected(Error{"expected an npub, got " + hrp_of(*decoded)});
}

std::expected<Naddr, Error> decode_naddr(std::string_view text) {
    auto decoded = decode_nip19(text);
    if (!decoded) return std::unexpected(decoded.error());
    if (auto* naddr = std::get_if<Naddr>(&*decoded)) return std::move(*naddr);
    return std::unexpected(Error{"expected an naddr, got " + hrp_of(*decoded)});
}

std::expected<Bytes32, Error> parse_public_key(std::string_view text) {
    // Only an npub may follow "nostr:"; hex digits there are refused.
    if (text.starts_with("nostr:")) return decode_npub(text.substr(6));
    if (text.starts_with("npub1") || text.starts_with("NPUB1")) return decode_npub(text);
    if (text.size() == 64 && is_hex(text)) return from_hex32(text);
    return std::unexpected(Error{"expected 64 hex digits or an npub"});
}

std::expected<Naddr, Error> parse_coordinate(std::string_view text) {
    if (text.starts_with("nostr:")) {
        text.remove_prefix(6);
    } else if (const std::size_t first = text.find(':'), second = text.find(':', first + 1);
               first != std::string_view::npos && second != std::string_view::npos) {
        // Two colons commit the text to this form, with no later try as an naddr.
        // "30023:<key>:post:x" gives kind 30023 and identifier "post".
        const auto kind = parse_kind(text.substr(0, first));
        if (!kind)
            return std::unexpected(Error{"coordinate kind must be a number from 0 to 65535"});
        const std::string_view key_text = text.substr(first + 1, second - first - 1);
        if (key_text.size() != 64 || !is_hex(key_text))
            return std::unexpected(Error{"coordinate public key must be 64 hex digits"});
        std::string_view identifier = text.substr(second + 1);
        // Without a further colon, find returns npos and the whole rest is kept; it may be empty.
        identifier = identifier.substr(0, identifier.find(':'));
        return Naddr{std::string(identifier), from_hex32(key_text).value(), *kind, {}};
    }
    // Reached with fewer than two colons or after "nostr:" was removed, so a plain
    // kind:pubkey:identifier behind "nostr:" is refused.
    if (!text.starts_with("naddr1") && !text.starts_with("NADDR1"))
        return std::unexpected(Error{"expected kind:pubkey:identifier or an naddr"});
    auto address = decode_naddr(text);
    if (!address) return std::unexpected(address.error());
    address->relays.clear();
    return address;
}

}  // namespace nostr
