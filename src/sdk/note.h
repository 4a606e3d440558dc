// Long-form notes (NIP-23): one version of an addressable note, kind 30023,
// keyed by its slug. Deletion goes through build_delete_addressable
// (sdk/project.h), which names the note by its coordinate only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sdk/unsigned_event.h"

namespace korvel::sdk {

struct LongFormNote {
    std::string slug;
    std::string title;
    std::optional<std::string> summary;
    std::vector<std::string> topics;
    std::uint64_t published_at = 0;
    std::string content;
    std::uint64_t created_at = 0;
};

// Tags in this order: ["d", slug], ["title", title], ["summary", summary]
// when present, one ["t", topic] per topic, ["published_at", decimal]. The
// creation time is fixed on the event so that the signature covers it.
UnsignedEvent build_long_form_note(const LongFormNote& note);

}  // namespace korvel::sdk
