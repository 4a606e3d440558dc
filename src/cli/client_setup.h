// Turns the private key and auth tag inputs into the run's one KorvelClient.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client/client.h"
#include "client/error.h"

namespace korvel::cli {

// Trims white space; valid JSON comes back as it is; a bare "[a, b, c, d]"
// list of four unquoted words becomes the JSON array of those strings.
std::string normalize_auth_tag_input(std::string_view text);

// Private key (required), then the auth tag when given and not empty
// (parsed, verified against the key, re-written as compact JSON), then the
// client. `relay_url` is the already normalised base URL. Opens no
// connection; no error text ever contains the key.
std::expected<KorvelClient, CliError> setup_client(const std::string& relay_url,
                                                   const std::optional<std::string>& private_key,
                                                   const std::optional<std::string>& auth_tag);

}  // namespace korvel::cli
