// A list printed as its answer is read: one row a record, each written from
// the record's text at once, so nothing of the answer is kept beside its
// text, however many records a relay sends (one that ignores `limit`
// included).
#pragma once

#include <string>

#include "cli/output.h"
#include "nostr/json_walk.h"

namespace korvel::cli {

// Writes one record's row (compact JSON).
using RowWriter = void (*)(nostr::JsonValue record, nostr::JsonWriter& out);

// Writes "[row,row,...]\n" once the whole answer has been read as JSON,
// one row for each event (an element that is no object is none). An
// answer that is not JSON, or not an array, prints "[]".
void write_record_rows(const std::string& answer, RowWriter row, Output& out);

}  // namespace korvel::cli
