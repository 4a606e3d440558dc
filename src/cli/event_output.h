// The one printer of a list of relay events, for every reading verb that
// shows events as the relay sent them: each event normalised to
// {content, created_at, id, kind, pubkey, tags} (json) or its {content,
// created_at, id} row (compact), written from the event's own text.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "cli/output.h"
#include "cli/registry.h"
#include "client/error.h"
#include "nostr/json_walk.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli {

// The order a printed list takes: the relay's, or a stable one by created_at.
enum class EventOrder { AsAnswered, OldestFirst, NewestFirst };

// A member that is a string written as it is (see nostr::write_json), "" for
// any other value or none: how the printed rows show an event's texts.
void write_text_member(nostr::JsonValue value, nostr::JsonWriter& out);

// One event as the list prints it: missing or ill-typed members give "",
// 0 or [] (tags are written as a tree of them would be, whatever they
// are), strings as they lie unless something in them must change.
void write_event(nostr::JsonValue event, OutputFormat format, nostr::JsonWriter& out);

// A writer onto the command's standard output.
class OutputWriter {
  public:
    explicit OutputWriter(Output& out);
    ~OutputWriter() { writer_.flush(); }
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;
    nostr::JsonWriter& operator*() { return writer_; }
    nostr::JsonWriter* operator->() { return &writer_; }

  private:
    nostr::JsonWriter writer_;
};

// Prints the answer's events in that order as one line: "[]" for an
// answer that is not a JSON array. Beside the answer only each event's
// place and created_at are held; each is written from its text in turn.
void print_answer_events(std::string_view answer, OutputFormat format, EventOrder order,
                         Output& out);

// Sends the filters and prints the answer as print_answer_events does.
std::expected<void, CliError> print_queried_events(const KorvelClient& client,
                                                   const std::vector<nlohmann::json>& filters,
                                                   OutputFormat format, EventOrder order,
                                                   Output& out);

// Sends one filter and prints the relay's answer as it came, one line:
// neither parsed nor sorted (the reads whose answer is shown unchanged),
// only its invalid UTF-8 replaced.
std::expected<void, CliError> print_query_answer(const KorvelClient& client,
                                                 const nlohmann::json& filter, Output& out);

// The text written with its invalid UTF-8 replaced, a piece at a time.
void write_lossy(std::string_view text, Output& out);

}  // namespace korvel::cli
