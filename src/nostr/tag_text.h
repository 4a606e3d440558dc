// Tags held as their JSON text: each tag's array, written with NIP-01's
// escaping, back to back and separated by commas, as they stand inside an
// event's "tags" array. A long list (a custom emoji set of a large team)
// is held so once, and its text goes into the event id's hash and the
// request body as it is, instead of a vector of strings per tag.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nostr {

using Tag = std::vector<std::string>;
using Tags = std::vector<Tag>;

class TagText {
  public:
    // Appends one tag. Its texts are not checked here: signing refuses
    // invalid UTF-8 in them as it does in any tag.
    void add(std::span<const std::string_view> elements);
    void add(const Tag& elements);
    // Room for `bytes` more text, so that a list written whole is not
    // regrown (a regrown string holds its old and new room at once).
    void reserve(std::size_t bytes);

    std::string_view text() const { return text_; }
    bool empty() const { return text_.empty(); }

    // Each tag, read back from the text, in order.
    void each(const std::function<void(const Tag&)>& tag) const;
    // Drops the tags `drop` picks, moving the others down in place.
    void erase_if(const std::function<bool(const Tag&)>& drop);
    Tags tags() const;

    friend bool operator==(const TagText&, const TagText&) = default;

  private:
    std::string text_;
};

// The bytes `text` takes as a JSON string with NIP-01's escaping, quotes
// included (what append_json_string writes).
std::size_t json_string_size(std::string_view text);
// The bytes of one tag's text.
std::size_t tag_text_size(std::span<const std::string_view> elements);

}  // namespace nostr
