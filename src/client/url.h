// Relay URL shaping and the redaction of credentials from URLs shown to users.
#pragma once

#include <string>
#include <string_view>

namespace korvel {

// "wss://" becomes "https://", then "ws://" becomes "http://" (everywhere in
// the text), and every trailing "/" is dropped. Never fails.
std::string normalize_relay_url(std::string_view url);

// The WebSocket address of a normalised relay URL: "https://" becomes
// "wss://", then "http://" becomes "ws://", wherever they occur; the rest is
// unchanged.
std::string to_ws_url(std::string_view base_url);

// Removes the "user:password@" part of every "scheme://user:password@host"
// found in the text, so error messages never echo credentials.
std::string redact_url_credentials(std::string_view text);

}  // namespace korvel
