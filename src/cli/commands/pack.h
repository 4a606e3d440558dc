// The `pack` group: inspect and validate persona pack directories on the
// local disk. Needs no key and never contacts the relay; prints text.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/output.h"
#include "cli/registry.h"
#include "client/error.h"
#include "persona/resolve.h"
#include "persona/validate.h"

namespace korvel::cli::pack {

struct Validate {
    std::string path;
};

struct Inspect {
    std::string path;
};

using PackCmd = std::variant<Validate, Inspect>;

void register_pack(Registrar<PackCmd>& group);

std::expected<void, CliError> dispatch(const PackCmd& command, OutputFormat format, Output& out);

// `pack validate`: the findings on standard error, then "Valid." or
// "Valid (with warnings)." on standard output, or "Validation failed.".
std::expected<void, CliError> cmd_validate(const std::string& path, Output& out);
// `pack inspect`: the resolved pack as text on standard output.
std::expected<void, CliError> cmd_inspect(const std::string& path, Output& out);

// "  ERROR: {}" or "  WARN:  {}", without the line feed.
std::string issue_line(const persona::ValidationIssue& issue);
// The whole summary `pack inspect` prints, line feeds included.
std::string inspect_text(const persona::ResolvedPack& pack);

}  // namespace korvel::cli::pack
