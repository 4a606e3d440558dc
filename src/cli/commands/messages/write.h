// The pure halves of the writing verbs of the `messages` group: what `send`
// adds for an attachment and prints, and the diff message's metadata.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/messages/messages.h"

namespace korvel::cli::messages {

// Text added to a message for each attached file: a line feed and a
// markdown image (or video) link to the blob.
std::string attachment_line(std::string_view mime_type, std::string_view url);

// The printed document of `send`: the normalised write answer (or
// {"response": answer} when it is not JSON) with "mention_pubkeys" set on an
// object.
std::string send_output(std::string_view answer, const std::vector<std::string>& mention_keys);

// Language and alt title of a diff message from its options.
std::optional<std::string> diff_language(const SendDiffOptions& options);
std::string diff_alt_title(const SendDiffOptions& options);

}  // namespace korvel::cli::messages
