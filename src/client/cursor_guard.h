// Notices a relay that does not let a paged query's cursor move back: one
// that answers the same full page again and again, or pages newer than the
// cursor it was sent. Paging would never end on such a relay.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "client/error.h"

namespace korvel {

class CursorGuard {
  public:
    // Notes the cursor (until, before_id) of a filter about to be sent.
    void sent(const nlohmann::json& filter);
    // After advance_query_cursor: Other, naming the cursor, when the moved
    // cursor is one already sent, or lies after the last until sent.
    std::expected<void, CliError> check(const nlohmann::json& filter) const;

  private:
    std::optional<std::uint64_t> until_;  // the last until sent
    std::vector<std::string> ids_;        // before_ids sent with it, lower case
};

}  // namespace korvel
