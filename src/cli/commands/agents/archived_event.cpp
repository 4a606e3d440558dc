// The archived-identities snapshot read from its text: a snapshot names
// every archived identity in one event, so it is checked and listed as its
// text streams past, twice, without building the event or its tags.
#include <algorithm>
#include <array>
#include <functional>
#include <optional>

#include "cli/commands/agents/archived.h"
#include "nostr/event.h"
#include "nostr/hex.h"
#include "nostr/json.h"
#include "nostr/keys.h"
#include "nostr/sha256.h"
#include "sdk/checks.h"

namespace korvel::cli::agents {

namespace {

std::unexpected<CliError> fail(std::string message) {
    return std::unexpected(CliError::other(std::move(message)));
}

std::unexpected<CliError> crypto_failure(std::string_view reason) {
    return fail("archived-identities event failed cryptographic verification: " +
                std::string(reason));
}

template <std::size_t N>
bool to_bytes(std::string_view hex, std::array<std::uint8_t, N>& out) {
    if (hex.size() != 2 * N) return false;
    auto bytes = nostr::from_hex(hex);
    if (!bytes || bytes->size() != N) return false;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return true;
}

// Counts the containers a walker is in: 1 inside the event, 2 inside a
// member's array, 3 inside a tag.
class DepthWalker : public nostr::JsonWalker {
  public:
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

  protected:
    virtual bool open(bool object) = 0;
    virtual bool close() = 0;
    std::size_t depth_ = 0;
};

// The first pass: the event's members as a NIP-01 reader checks them (a
// member named twice keeps its last value), and what the snapshot rules
// ask of its "-" tags.
class EventFields final : public DepthWalker {
  public:
    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t number) override {
        if (depth_ != 1) return scalar();
        if (member_ == "created_at") created_at = number;
        if (member_ == "kind") kind = number;
        if (member_ != "created_at" && member_ != "kind") forget();
        return true;
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool string(string_t& text) override {
        if (depth_ == 3 && in_tags_) {
            if (tag_size_ == 0) tag_is_dash_ = text == "-";
            ++tag_size_;
            return true;
        }
        if (depth_ != 1) return scalar();
        forget();
        if (member_ == "id") id = std::move(text);
        if (member_ == "pubkey") pubkey = std::move(text);
        if (member_ == "sig") sig = std::move(text);
        if (member_ == "content") content = std::move(text);
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ == 1) {
            member_ = std::move(name);
            if (member_ == "tags") ++tags_members;
        }
        return true;
    }

    std::optional<std::string> id, pubkey, sig, content;
    std::optional<std::uint64_t> created_at, kind;
    bool tags_array = false;  // "tags" is an array of arrays of strings
    std::size_t tags_members = 0;
    std::size_t dash_tags = 0;
    bool dash_malformed = false;

  private:
    // A top-level member of another type than its own.
    void forget() {
        if (member_ == "id") id.reset();
        if (member_ == "pubkey") pubkey.reset();
        if (member_ == "sig") sig.reset();
        if (member_ == "content") content.reset();
        if (member_ == "created_at") created_at.reset();
        if (member_ == "kind") kind.reset();
        if (member_ == "tags") tags_array = false;
    }
    bool scalar() {
        if (depth_ == 1) forget();
        // Inside the tags, anything but a string spoils them.
        if (in_tags_ && depth_ >= 2) tags_array = false;
        return true;
    }
    bool open(bool object) override {
        if (depth_ == 1) {
            forget();
            if (member_ == "tags" && !object) {
                // A later "tags" member replaces an earlier one.
                in_tags_ = true;
                tags_array = true;
                dash_tags = 0;
                dash_malformed = false;
            }
        } else if (in_tags_ && depth_ == 2 && !object) {
            tag_size_ = 0;
            tag_is_dash_ = false;
        } else if (in_tags_) {
            tags_array = false;
        }
        ++depth_;
        return true;
    }
    bool close() override {
        --depth_;
        if (in_tags_ && depth_ == 2 && tag_is_dash_) {
            ++dash_tags;
            if (tag_size_ != 1) dash_malformed = true;
        }
        if (depth_ == 1) in_tags_ = false;
        return true;
    }

    std::string member_;
    bool in_tags_ = false;
    std::size_t tag_size_ = 0;
    bool tag_is_dash_ = false;
};

// The second pass: the chosen "tags" member written into the event's id as
// NIP-01 serialises it, and the "p" values that are 64 hex digits.
class TagsDigest final : public DepthWalker {
  public:
    TagsDigest(nostr::Sha256& digest, std::size_t which,
               const std::function<void(std::string_view)>& archived)
        : digest_(digest), which_(which), archived_(archived) {}

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool string(string_t& text) override {
        if (!reading_ || depth_ != 3) return true;
        if (tag_size_ > 0) buffer_ += ',';
        nostr::append_json_string(buffer_, text);
        if (tag_size_ == 0) tag_is_p_ = text == "p";
        if (tag_size_ == 1 && tag_is_p_ && nostr::is_hex64(text)) archived_(text);
        ++tag_size_;
        flush(false);
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ == 1 && name == "tags")
            chosen_ = ++seen_ == which_;
        else if (depth_ == 1)
            chosen_ = false;
        return true;
    }

    // Writes what is left into the digest.
    void finish() { flush(true); }

  private:
    bool open(bool) override {
        if (depth_ == 1 && chosen_) {
            reading_ = true;
            buffer_ += '[';
        } else if (reading_ && depth_ == 2) {
            if (tags_ > 0) buffer_ += ',';
            ++tags_;
            buffer_ += '[';
            tag_size_ = 0;
            tag_is_p_ = false;
        }
        ++depth_;
        return true;
    }
    bool close() override {
        --depth_;
        if (reading_ && (depth_ == 2 || depth_ == 1)) buffer_ += ']';
        if (depth_ == 1) reading_ = false;
        return true;
    }
    void flush(bool all) {
        if (!all && buffer_.size() < (std::size_t{64} << 10)) return;
        digest_.update({reinterpret_cast<const std::uint8_t*>(buffer_.data()), buffer_.size()});
        buffer_.clear();
    }

    nostr::Sha256& digest_;
    std::size_t which_;
    const std::function<void(std::string_view)>& archived_;
    std::size_t seen_ = 0;
    bool chosen_ = false;
    bool reading_ = false;
    std::size_t tags_ = 0;
    std::size_t tag_size_ = 0;
    bool tag_is_p_ = false;
    std::string buffer_;
};

template <typename Walker>
void walk(std::string_view text, Walker& walker) {
    try {
        (void)nostr::walk_json(text, walker);
    } catch (const nlohmann::json::exception&) {
        // The text was read whole before: nothing of it is left to refuse.
    }
}

// What a NIP-01 reader says of the event's members, in its order.
std::optional<std::string> malformed(const EventFields& event) {
    const auto hex = [](const std::optional<std::string>& value, const char* name,
                        std::size_t length) -> std::optional<std::string> {
        if (value && nostr::is_lower_hex(*value, length)) return std::nullopt;
        return std::string("event ") + name + " must be " + std::to_string(length) +
               " lower-case hex digits";
    };
    if (auto id = hex(event.id, "id", 64)) return id;
    if (auto pubkey = hex(event.pubkey, "pubkey", 64)) return pubkey;
    if (auto sig = hex(event.sig, "sig", 128)) return sig;
    if (!event.created_at) return "event created_at must be a non-negative integer";
    if (!event.kind || *event.kind > 65535) return "event kind must be an integer from 0 to 65535";
    if (event.tags_members == 0 || !event.tags_array)
        return "event tags must be an array of arrays of strings";
    if (!event.content) return "event content must be a string";
    return std::nullopt;
}

}  // namespace

std::expected<void, CliError> verify_archived_text(
    std::string_view text, std::string_view relay_key,
    const std::function<void(std::string_view)>& archived) {
    EventFields event;
    walk(text, event);
    if (auto reason = malformed(event))
        return fail("archived-identities event is malformed: " + *reason);
    if (*event.kind != kArchivedIdentitiesKind) {
        return fail("archived-identities event has wrong kind: " + std::to_string(*event.kind));
    }
    const std::string author = sdk::lower_ascii(*event.pubkey);
    if (author != relay_key) {
        return fail("archived-identities event author " + author + " does not match relay self " +
                    std::string(relay_key));
    }
    if (event.dash_malformed) {
        return fail("archived-identities event has a malformed NIP-70 '-' tag (expected arity 1)");
    }
    if (event.dash_tags != 1) {
        return fail("archived-identities event must have exactly one NIP-70 '-' tag, found " +
                    std::to_string(event.dash_tags));
    }

    nostr::Sha256 digest;
    std::string head = "[0,";
    nostr::append_json_string(head, *event.pubkey);
    head += ',' + std::to_string(*event.created_at) + ',' + std::to_string(*event.kind) + ',';
    digest.update({reinterpret_cast<const std::uint8_t*>(head.data()), head.size()});
    TagsDigest tags(digest, event.tags_members, archived);
    walk(text, tags);
    tags.finish();
    std::string tail = ",";
    nostr::append_json_string(tail, *event.content);
    tail += ']';
    digest.update({reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size()});
    const nostr::Bytes32 id = digest.finish();
    if (nostr::to_hex(id) != sdk::lower_ascii(*event.id)) return crypto_failure("Invalid event ID");

    nostr::Bytes32 key{};
    nostr::Signature signature{};
    if (!to_bytes(*event.pubkey, key) || !to_bytes(*event.sig, signature) ||
        !nostr::verify_signature(key, id, signature)) {
        return crypto_failure("Invalid signature");
    }
    return {};
}

}  // namespace korvel::cli::agents
