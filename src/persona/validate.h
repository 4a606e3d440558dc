// Validation: every finding about a pack directory, errors and warnings,
// without stopping at the first. Never fails and changes nothing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korvel::persona {

enum class Severity { Error, Warning };

struct ValidationIssue {
    Severity severity;
    std::string message;
};

struct ValidationReport {
    std::vector<ValidationIssue> issues;  // in the order found

    bool has_errors() const;
    bool has_warnings() const;
};

// The report for the pack directory at `path` (as the user gave it).
ValidationReport validate_pack(const std::filesystem::path& path);

}  // namespace korvel::persona
