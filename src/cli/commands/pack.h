// The `pack` group: inspect and validate persona pack directories on the
// local disk. Needs no key and never contacts the relay; prints text.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "cli/registry.h"
#include "client/error.h"
#include "persona/resolve.h"
#include "persona/validate.h"

namespace korvel::cli::pack {

struct ValidateOptions {
    std::string path;
};

struct InspectOptions {
    std::string path;
};

void register_pack(Group& group);

// `pack validate`: the findings on standard error, then "Valid." or
// "Valid (with warnings)." on standard output, or "Validation failed.".
std::expected<void, CliError> run_validate(const ValidateOptions& options, const RunContext& ctx);
// `pack inspect`: the resolved pack as text on standard output.
std::expected<void, CliError> run_inspect(const InspectOptions& options, const RunContext& ctx);

// "  ERROR: {}" or "  WARN:  {}", without the line feed.
std::string issue_line(const persona::ValidationIssue& issue);
// What `pack inspect` prints, line feeds included: the pack's lines, then
// each persona's block.
std::string summary_text(const std::string& name, const std::string& id, const std::string& version,
                         std::size_t personas);
std::string persona_text(const persona::ResolvedPersona& persona);

}  // namespace korvel::cli::pack
