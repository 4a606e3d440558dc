/*
 * Streams an answer's events as one JSON array, row by row.
 */
#include "cli/record_rows.h"

#include "cli/event_output.h"
#include "client/answer.h"

namespace korvel::cli {

void write_record_rows(const std::string& answer, RowWriter row, Output& out) {
    OutputWriter writer(out);
    writer->put('[');
    // The opening bracket is already written, so a failed check still yields "[]".
    if (auto root = nostr::check_json(answer)) {
        bool first = true;
        each_event(*root, [&](nostr::JsonValue record) {
            if (!first) writer->put(',');
            first = false;
            row(record, *writer);
        });
    }
    writer->put("]\n");
}

}  // namespace korvel::cli
