// The writing commands of the `messages` group: send (messages_send.cpp),
// send-diff, edit, delete and vote (messages_edit.cpp). Each builds one
// event, signs and submits it, and prints the relay's write answer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/messages.h"
#include "cli/output.h"
#include "client/error.h"
#include "nostr/event.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli::messages {

// What `messages send` works from, taken unchanged from its options.
struct SendMessageParams {
    std::string channel;
    std::string content;                // "-" reads standard input
    std::optional<std::uint16_t> kind;  // absent means 9
    std::optional<std::string> reply_to;
    bool broadcast = false;
    std::vector<std::string> files;
    std::vector<std::string> mentions;
};

// `send-diff` options, moved unchanged.
using SendDiffParams = SendDiff;

// Text added to a message for each attached file: a line feed and a
// markdown image (or video) link to the blob.
std::string attachment_line(std::string_view mime_type, std::string_view url);

// The printed document of `send`: the normalised write answer (or
// {"response": answer} when it is not JSON) with "mention_pubkeys" set on an
// object.
std::string send_output(std::string_view answer, const std::vector<std::string>& mention_keys);

// Language and alt title of a diff message from its options.
std::optional<std::string> diff_language(const SendDiffParams& params);
std::string diff_alt_title(const SendDiffParams& params);

std::expected<void, CliError> cmd_send_message(const SendMessageParams& params,
                                               const KorvelClient& client, Output& out);
std::expected<void, CliError> cmd_send_diff_message(const SendDiffParams& params,
                                                    const KorvelClient& client, Output& out);
std::expected<void, CliError> cmd_edit_message(const Edit& options, const KorvelClient& client,
                                               Output& out);
std::expected<void, CliError> cmd_delete_message(const Delete& options, const KorvelClient& client,
                                                 Output& out);
std::expected<void, CliError> cmd_vote_on_post(const Vote& options, const KorvelClient& client,
                                               Output& out);

}  // namespace korvel::cli::messages
