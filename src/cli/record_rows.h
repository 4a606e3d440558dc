// A list printed as its answer is read: one row a record, each made from
// the record's text and written at once, so nothing of the answer is kept
// beside its text, however many records a relay sends (one that ignores
// `limit` included).
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "cli/output.h"
#include "client/error.h"

namespace korvel::cli {

// Writes "[row,row,...]\n" once the whole answer has been read as JSON:
// `row` makes each record's row (compact JSON) from its text, and an
// element that is no object shows as the record "{}" would. An answer that
// is not JSON, or not an array, prints "[]".
std::expected<void, CliError> write_record_rows(
    std::string answer, const std::function<std::string(std::string_view)>& row, Output& out);

}  // namespace korvel::cli
