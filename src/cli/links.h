// In-app links of the desktop application ("korvel://..."). Pure text
// formatting: values are inserted exactly as passed, without encoding.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client/error.h"
#include "sdk/uuid.h"

namespace korvel::cli {

std::string issue_link(std::string_view id, std::string_view owner, std::string_view d);
std::string pull_request_link(std::string_view id, std::string_view owner, std::string_view d);
std::string repo_link(std::string_view owner, std::string_view d);

// The fourteen context item kinds, compared exactly.
bool is_context_item_kind(std::string_view kind);

// "korvel://context?kind=...&id=...&workspace=..." and "&project=..." when
// given; User "Unsupported context item kind" for any other kind.
std::expected<std::string, CliError> context_item_link(std::string_view kind, const sdk::Uuid& id,
                                                       const sdk::Uuid& workspace,
                                                       const std::optional<sdk::Uuid>& project);

}  // namespace korvel::cli
