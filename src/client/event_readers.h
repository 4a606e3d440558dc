// The one reading layer over relay events as JSON values: the events of a
// query answer, field and tag readers, the orders, the normalised form, and
// the query cursor. Events are read as answered: ids and signatures are not
// verified here, and a missing or ill-typed member reads as empty.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/error.h"
#include "client/event_texts.h"
#include "nostr/json.h"

namespace korvel {

// What a reader may hold of an answer besides the answer's text: the trees
// of its events, or the texts it prints of them, take at most as much as
// the answer itself (never less than kAnswerHoldFloor), so a read peaks at
// about twice its answer whatever the answer is made of. An answer of tiny
// values would build trees twenty times its size.
// The same floor as a whole value read by nostr::parse_json.
inline constexpr std::size_t kAnswerHoldFloor = nostr::kTreeHoldFloor;
std::size_t answer_hold_bytes(std::size_t answer_bytes);

// Other "relay answer too large: {}" with the budget's text.
CliError answer_too_large(std::string_view reason);

// The events of a /query answer: absent when the answer is not JSON (or
// nests deeper than nostr::kMaxJsonDepth), not an array, or more than its
// trees may hold (answer_hold_bytes), otherwise the array's elements in the
// relay's order (maybe none).
std::optional<std::vector<nlohmann::json>> events_from_answer(std::string_view answer);

// The same for the readers: an answer that is not a JSON array has no
// events; one whose trees would pass answer_hold_bytes is answer_too_large.
std::expected<std::vector<nlohmann::json>, CliError> answer_events(std::string_view answer);

// The same where the reason matters: the JSON reader's text, the budget's
// text, or "invalid type: <type>, expected a sequence" for an answer that is
// not an array.
std::expected<std::vector<nlohmann::json>, std::string> read_event_array(std::string_view answer);

// A reader's error as a reader with texts of its own for a bad answer
// reports it: answer_too_large past the budget, else Other `prefix`
// followed by the reader's text.
CliError answer_error(const nostr::JsonReadError& error, std::string_view prefix);

// Each event of an answer handed to `take` as it is read, its tree freed
// afterwards (one event's tree at a time, within answer_hold_bytes); the
// errors of read_event_array, which come once the whole answer has been
// read: `take` may have seen events of an answer that is then refused.
std::expected<void, nostr::JsonReadError> read_each_event(
    std::string_view answer, const std::function<void(nlohmann::json&)>& take);

// Which members of a normalised event are printed: all six, or the
// {content, created_at, id} row of the compact format.
enum class EventForm { Full, Row };

// Adds the event normalised to {content, created_at, id, kind, pubkey,
// tags}, in that order, to the list as compact JSON text: missing or
// ill-typed values give "", 0 or [] (tags are kept as they are when present;
// a value that is not an object gives all defaults), keeping the form's
// members. Members may be moved out of the event.
void add_normalized(EventTexts& list, nlohmann::json& event, EventForm form);
// That text alone.
std::string normalized_text(nlohmann::json& event, EventForm form);
// The normalised value itself, for a printer that writes it as it goes.
nlohmann::json normalized_event(nlohmann::json& event, EventForm form);
// Every event normalised so, in order.
EventTexts normalized_texts(std::vector<nlohmann::json> events, EventForm form);

// The events of an answer as read_event_array reads them (the same errors),
// each kept only as add_normalized's text: an event's tree is freed as soon
// as it has been read, so no tree of the whole answer is ever built. The
// texts, too, stay within answer_hold_bytes.
std::expected<EventTexts, std::string> read_event_texts(std::string_view answer, EventForm form);
// The same for the printers: no events for an answer that is not a JSON
// array, answer_too_large past the budget.
std::expected<EventTexts, CliError> answer_texts(std::string_view answer, EventForm form);

// What a reader prints of one event (it may move members out of the event),
// or nothing to leave the event out.
using EventShape = std::function<std::optional<std::string>(nlohmann::json&)>;
// Each event of the answer shaped as it is read, its text kept with its
// created_at, within answer_hold_bytes; read_event_array's errors, the
// budget's with over_budget.
std::expected<EventTexts, nostr::JsonReadError> shape_events(std::string_view answer,
                                                             const EventShape& shape);
// The same for the printers: no events for an answer that is not a JSON
// array, answer_too_large past the budget.
std::expected<EventTexts, CliError> texts_of_events(std::string_view answer,
                                                    const EventShape& shape);

// The normalised events as one compact JSON array.
std::string normalize_events(std::vector<nlohmann::json> events);

// A string member, "" when absent or not a string (or not an object).
std::string string_field(const nlohmann::json& event, const char* key);
// "created_at" when it is a non-negative integer, else 0.
std::uint64_t created_at_of(const nlohmann::json& event);
// An integer member when it is a non-negative integer, else 0 (or not an object).
std::uint64_t integer_field(const nlohmann::json& event, const char* key);

// Stable sorts by created_at_of (each event's read once).
void sort_oldest_first(std::vector<nlohmann::json>& events);
void sort_newest_first(std::vector<nlohmann::json>& events);
void sort_oldest_first(EventTexts& events);
void sort_newest_first(EventTexts& events);

// The texts joined as one compact JSON array.
std::string join_event_texts(const EventTexts& events);

// The second element of the first tag named `name`, "" when absent.
std::string extract_tag_value(const nlohmann::json& event, std::string_view name);
std::string extract_d_tag(const nlohmann::json& event);
// The second element of every tag named `name` where it is a string, in tag order.
std::vector<std::string> extract_tag_values(const nlohmann::json& event, std::string_view name);

// Moves the filter's until/before_id to the last event of a full page.
std::expected<void, CliError> advance_query_cursor(nlohmann::json& filter,
                                                   const std::vector<nlohmann::json>& page);

}  // namespace korvel
