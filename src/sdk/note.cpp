/*
 * Copies a note's fields into an unsigned event with no checks and no error result: an empty slug
 * or title still becomes a tag, and repeated topics stay repeated, in the order given.
 */
#include "sdk/note.h"

#include "sdk/kinds.h"

namespace korvel::sdk {

UnsignedEvent build_long_form_note(const LongFormNote& note) {
    UnsignedEvent event;
    event.kind = kKindLongFormNote;
    event.content = note.content;
    event.created_at = note.created_at;
    event.tags.push_back({"d", note.slug});
    event.tags.push_back({"title", note.title});
    if (note.summary) event.tags.push_back({"summary", *note.summary});
    for (const auto& topic : note.topics) event.tags.push_back({"t", topic});
    event.tags.push_back({"published_at", std::to_string(note.published_at)});
    return event;
}

}  // namespace korvel::sdk
