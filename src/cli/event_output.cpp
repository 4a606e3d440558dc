#include "cli/event_output.h"

#include <algorithm>
#include <cstdint>

#include "client/client.h"
#include "nostr/json.h"

namespace korvel::cli {

namespace {

EventForm form_of(OutputFormat format) {
    return format == OutputFormat::Json ? EventForm::Full : EventForm::Row;
}

}  // namespace

std::string format_events(std::vector<nlohmann::json> events, OutputFormat format) {
    return join_event_texts(normalized_texts(std::move(events), form_of(format)));
}

void print_events(std::vector<nlohmann::json> events, OutputFormat format, Output& out) {
    print_event_texts(normalized_texts(std::move(events), form_of(format)), out);
}

EventTexts answer_event_texts(std::string_view answer, OutputFormat format) {
    auto events = read_event_texts(answer, form_of(format));
    if (!events) return {};
    return std::move(*events);
}

void sort_event_texts(EventTexts& events, EventOrder order) {
    if (order == EventOrder::OldestFirst) sort_oldest_first(events);
    if (order == EventOrder::NewestFirst) sort_newest_first(events);
}

void print_event_texts(const EventTexts& events, Output& out) {
    out.write("[");
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i > 0) out.write(",");
        out.write(events.entries()[i].text);
    }
    out.write("]\n");
}

namespace {

// Where each event of an answer lies and the key it is ordered by.
struct AnswerEvents {
    std::vector<std::string_view> texts;
    std::vector<std::uint64_t> created_at;
};

// Reads the answer once, holding only where each event lies. The printed
// texts are never held, but they are counted: an answer of tiny values
// would print many times its size. They may take what the answer took (an
// event is printed about as it came, escapes as written) and, beyond it,
// what answer_hold_bytes lets a reader hold. None for an answer that is not
// a JSON array.
std::expected<AnswerEvents, CliError> locate_events(std::string_view answer, EventForm form) {
    AnswerEvents events;
    const std::size_t hold = answer_hold_bytes(answer.size());
    const std::size_t bound = hold + answer.size();
    std::size_t printed = 0;
    bool full = false;
    auto read = read_each_event(answer, [&](nlohmann::json& event) {
        if (full) return;
        events.created_at.push_back(created_at_of(event));
        printed += sizeof(EventTexts::Entry);
        nostr::write_json_compact(normalized_event(event, form),
                                  [&printed](std::string_view piece) { printed += piece.size(); });
        full = printed > bound;
    });
    if (!read) {
        if (read.error().over_budget) return std::unexpected(answer_too_large(read.error().text));
        return AnswerEvents{};
    }
    if (full) {
        return std::unexpected(answer_too_large("the printed events would take more than " +
                                                std::to_string(hold) + " bytes in memory"));
    }
    events.texts = nostr::json_array_element_texts(answer);
    return events;
}

std::vector<std::size_t> event_order(const std::vector<std::uint64_t>& created_at,
                                     EventOrder order) {
    std::vector<std::size_t> indices(created_at.size());
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
    if (order == EventOrder::OldestFirst) {
        std::ranges::stable_sort(indices,
                                 [&](auto a, auto b) { return created_at[a] < created_at[b]; });
    } else if (order == EventOrder::NewestFirst) {
        std::ranges::stable_sort(indices,
                                 [&](auto a, auto b) { return created_at[a] > created_at[b]; });
    }
    return indices;
}

}  // namespace

std::expected<void, CliError> print_answer_events(std::string_view answer, OutputFormat format,
                                                  EventOrder order, Output& out) {
    const EventForm form = form_of(format);
    auto events = locate_events(answer, form);
    if (!events) return std::unexpected(events.error());
    // Each event is read again from where it lies and written as it is
    // made: what is held is the answer and one event's tree, never the
    // printed texts, which may be several times the answer (escapes
    // written out, numbers in full).
    auto write = [&out](std::string_view piece) { out.write(piece); };
    out.write("[");
    bool first = true;
    for (std::size_t i : event_order(events->created_at, order)) {
        if (!first) out.write(",");
        first = false;
        // Read whole once already, within the answer's budget: the tree is
        // the one that was counted then.
        auto event = nostr::parse_json_within(events->texts[i], SIZE_MAX, "an event");
        nlohmann::json tree = event ? std::move(*event) : nlohmann::json();
        nostr::write_json_compact(normalized_event(tree, form), write);
    }
    out.write("]\n");
    return {};
}

std::expected<void, CliError> print_queried_events(const KorvelClient& client,
                                                   const std::vector<nlohmann::json>& filters,
                                                   OutputFormat format, EventOrder order,
                                                   Output& out) {
    auto answer = client.query_multi(filters);
    if (!answer) return std::unexpected(answer.error());
    return print_answer_events(*answer, format, order, out);
}

std::expected<void, CliError> print_query_answer(const KorvelClient& client,
                                                 const nlohmann::json& filter, Output& out) {
    auto body = client.query_multi({filter});
    if (!body) return std::unexpected(body.error());
    out.line(*body);
    return {};
}

}  // namespace korvel::cli
