#include "cli/event_output.h"

#include "client/client.h"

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

std::expected<void, CliError> print_queried_events(const KorvelClient& client,
                                                   const std::vector<nlohmann::json>& filters,
                                                   OutputFormat format, EventOrder order,
                                                   Output& out) {
    EventTexts events;
    {
        auto answer = client.query_multi(filters);
        if (!answer) return std::unexpected(answer.error());
        auto read = answer_texts(*answer, form_of(format));
        if (!read) return std::unexpected(read.error());
        events = std::move(*read);
    }
    sort_event_texts(events, order);
    print_event_texts(events, out);
    return {};
}

std::expected<void, CliError> print_query_answer(const KorvelClient& client,
                                                 const nlohmann::json& filter, Output& out) {
    auto body = client.query_multi({filter});
    if (!body) return std::unexpected(body.error());
    out.line(*body);
    return {};
}

}  // namespace korvel::cli
