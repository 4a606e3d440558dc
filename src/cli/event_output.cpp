#include "cli/event_output.h"

#include "client/client.h"

namespace korvel::cli {

namespace {

EventForm form_of(OutputFormat format) {
    return format == OutputFormat::Json ? EventForm::Full : EventForm::Row;
}

std::vector<EventText> normalized_texts(std::vector<nlohmann::json> events, OutputFormat format) {
    std::vector<EventText> texts;
    texts.reserve(events.size());
    for (auto& event : events) texts.push_back(normalize_event(event, form_of(format)));
    return texts;
}

}  // namespace

std::string format_events(std::vector<nlohmann::json> events, OutputFormat format) {
    return join_event_texts(normalized_texts(std::move(events), format));
}

void print_events(std::vector<nlohmann::json> events, OutputFormat format, Output& out) {
    print_event_texts(normalized_texts(std::move(events), format), out);
}

std::vector<EventText> answer_event_texts(std::string_view answer, OutputFormat format) {
    return read_event_texts(answer, form_of(format)).value_or(std::vector<EventText>{});
}

void sort_event_texts(std::vector<EventText>& events, EventOrder order) {
    if (order == EventOrder::OldestFirst) sort_oldest_first(events);
    if (order == EventOrder::NewestFirst) sort_newest_first(events);
}

void print_event_texts(const std::vector<EventText>& events, Output& out) {
    out.write("[");
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i > 0) out.write(",");
        out.write(events[i].text);
    }
    out.write("]\n");
}

std::expected<void, CliError> print_queried_events(const KorvelClient& client,
                                                   const std::vector<nlohmann::json>& filters,
                                                   OutputFormat format, EventOrder order,
                                                   Output& out) {
    std::vector<EventText> events;
    {
        auto answer = client.query_multi(filters);
        if (!answer) return std::unexpected(answer.error());
        events = answer_event_texts(*answer, format);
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
