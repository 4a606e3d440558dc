#include "cli/record_rows.h"

#include "client/event_readers.h"
#include "client/held_answer.h"

namespace korvel::cli {

std::expected<void, CliError> write_record_rows(
    std::string answer, const std::function<std::string(std::string_view)>& row, Output& out) {
    HeldAnswer held;
    bool first = true;
    auto write = [&](std::string_view record) {
        out.write(first ? "[" : ",");
        first = false;
        out.write(row(record));
    };
    auto read = held.add_page(
        std::move(answer),
        [&](const HeldElement& element, HeldEvent&) {
            write(element.text);
            return false;
        },
        [&](std::string_view) { write("{}"); });
    if (!read && read.error().over_budget)
        return std::unexpected(answer_too_large(read.error().text));
    out.write(first ? "[]\n" : "]\n");
    return {};
}

}  // namespace korvel::cli
