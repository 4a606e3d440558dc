/*
 * Reads a signed event from JSON text in one walk. The walker calls back for each value; depth_
 * and the last top-level key tell which member the value belongs to, and a value of the right type
 * is stored while another type clears that member. Tags are gathered one at a time and added to a
 * single tag text. After the walk, event() moves the members out if all are present and well
 * formed.
 */
#include "client/signed_event_text.h"

#include "client/event_strings.h"
#include "nostr/hex.h"

namespace korvel {

namespace {

// The members an event is made of, each keeping its last value; a value of
// the wrong type leaves its member absent.
class SignedEventReader final : public nostr::JsonWalker {
  public:
    explicit SignedEventReader(std::size_t text_size) : text_size_(text_size) {}

    bool null() override { return other(); }
    bool boolean(bool) override { return other(); }
    bool number_integer(number_integer_t) override { return other(); }
    bool number_unsigned(number_unsigned_t number) override {
        // Clearing comes before storing, so of two "kind" members the later one wins whatever its
        // type. A number reported as signed or floating only clears.
        other();
        if (depth_ == 1 && member_ == Member::CreatedAt) created_at_ = number;
        if (depth_ == 1 && member_ == Member::Kind) kind_ = number;
        return true;
    }
    bool number_float(number_float_t, const string_t&) override { return other(); }
    bool binary(binary_t&) override { return other(); }
    bool string(string_t& text) override {
        // Depth 1 is inside the event, 2 inside the tags array and 3 inside one tag: in
        // [["e","ab"]] both strings arrive at depth 3.
        if (in_tags_ && depth_ == 3) {
            tag_.push_back(std::move(text));
            return true;
        }
        if (depth_ == 1) {
            std::optional<std::string>* slot = string_slot();
            other();
            if (slot != nullptr) *slot = std::move(text);
            return true;
        }
        return other();
    }
    bool start_object(std::size_t) override {
        // The object is judged at the depth where it stands, so this must run before depth_ grows.
        other();
        ++depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 1 && member_ == Member::Tags) {
            clear(Member::Tags);
            tags_.emplace();
            // Canonical escaping never writes a text longer than the
            // relay's, so the tags take at most the event's text.
            tags_->reserve(text_size_);
            in_tags_ = true;
        } else if (in_tags_ && depth_ == 2) {
            // tag_ is reused from tag to tag, so the strings of the previous one must go.
            tag_.clear();
        } else {
            other();
        }
        ++depth_;
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ != 1) return true;
        // An unknown name falls back to Other, so its value cannot clear or overwrite the member
        // read before it.
        member_ = Member::Other;
        for (const auto& [text, member] : kMembers) {
            if (name == text) member_ = member;
        }
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        // depth_ is already lowered here: 2 means one tag has closed, 1 the whole array. If a bad
        // element has reset tags_, the tag is dropped.
        if (in_tags_ && depth_ == 2 && tags_) tags_->add(tag_);
        if (in_tags_ && depth_ == 1) in_tags_ = false;
        return true;
    }

    // Callable only on an rvalue, since it moves the members out and leaves the reader spent.
    std::optional<nostr::Event> event() && {
        // The kind is compared at 64 bits, before the cast below narrows it; 65536 would otherwise
        // become 0.
        const bool shaped = id_ && nostr::is_lower_hex(*id_, 64) && pubkey_ &&
                            nostr::is_lower_hex(*pubkey_, 64) && sig_ &&
                            nostr::is_lower_hex(*sig_, 128) && created_at_ && kind_ &&
                            *kind_ <= 65535 && tags_ && content_;
        if (!shaped) return std::nullopt;
        nostr::Event event;
        event.id = std::move(*id_);
        event.pubkey = std::move(*pubkey_);
        event.sig = std::move(*sig_);
        event.created_at = *created_at_;
        event.kind = static_cast<std::uint16_t>(*kind_);
        event.content = std::move(*content_);
        event.tag_text = std::move(*tags_);
        return event;
    }

  private:
    enum class Member { Other, Id, Pubkey, Sig, CreatedAt, Kind, Tags, Content };
    static constexpr std::pair<std::string_view, Member> kMembers[] = {
        {"id", Member::Id},          {"pubkey", Member::Pubkey},
        {"sig", Member::Sig},        {"created_at", Member::CreatedAt},
        {"kind", Member::Kind},      {"tags", Member::Tags},
        {"content", Member::Content}};

    std::optional<std::string>* string_slot() {
        switch (member_) {
            case Member::Id:
                return &id_;
            case Member::Pubkey:
                return &pubkey_;
            case Member::Sig:
                return &sig_;
            case Member::Content:
                return &content_;
            default:
                return nullptr;
        }
    }

    void clear(Member member) {
        switch (member) {
            case Member::CreatedAt:
                created_at_.reset();
                break;
            case Member::Kind:
                kind_.reset();
                break;
            case Member::Tags:
                tags_.reset();
                break;
            default:
                // string_slot goes by member_, not by the argument, so a string member can be
                // cleared only while it is the current one.
                if (auto* slot = string_slot()) slot->reset();
        }
    }

    // A value that is no part of a valid event where it stands: inside the
    // tags it spoils them, as a member it leaves the member absent (a
    // member of the right type is set again after this).
    bool other() {
        // One bad element drops all the tags: [["e",5]] resets them at the 5, and event() then
        // returns nothing unless a later "tags" member replaces them.
        if (in_tags_ && depth_ >= 2) {
            tags_.reset();
        } else if (depth_ == 1) {
            clear(member_);
        }
        return true;
    }

    std::size_t text_size_;
    std::size_t depth_ = 0;
    Member member_ = Member::Other;
    // Stays set until the tags array closes, even after tags_ is reset, so the remaining elements
    // are still treated as tag content.
    bool in_tags_ = false;
    nostr::Tag tag_;
    std::optional<std::string> id_, pubkey_, sig_, content_;
    std::optional<std::uint64_t> created_at_, kind_;
    std::optional<nostr::TagText> tags_;
};

}  // namespace

std::optional<nostr::Event> read_signed_event(std::string_view text) {
    SignedEventReader reader(text.size());
    walk_read_text(text, reader);
    return std::move(reader).event();
}

}  // namespace korvel
