// The records of the local broker protocol: the request the program writes,
// the reply it reads, and their one-line JSON form. The broker is the desktop
// application's local service that answers integration requests over a Unix
// socket (broker/transport.h carries them).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sdk/uuid.h"

namespace korvel::broker {

inline constexpr std::uint16_t kProtocolVersion = 1;
// The longest request text; with its line feed a request line is at most
// 262,144 bytes, as is a reply line.
inline constexpr std::size_t kMaxRequestBytes = 262'143;
inline constexpr std::size_t kMaxReplyLineBytes = 262'144;

// Every operation the broker knows, in its wire order; the program sends
// only open_session and the three integration actions.
enum class BrokerAction {
    OpenSession,
    Status,
    ListProjects,
    Brief,
    Search,
    Recall,
    ProposePreservation,
    VelGrant,
    FeedList,
    FeedItems,
    FeedPost,
    IntegrationList,
    IntegrationRead,
    IntegrationPropose,
};
std::string_view action_name(BrokerAction action);

// Overwrites the whole capacity of a buffer that held a secret, then empties it.
void wipe(std::string& buffer);

// The grant the desktop application put in the agent's environment. The
// token is wiped when the record goes.
struct ScopedGrantAuth {
    sdk::Uuid grant_id;
    std::string token;
    std::optional<std::string> channel_id;
    std::optional<std::string> channel_type;
    ScopedGrantAuth(sdk::Uuid id, std::string secret, std::optional<std::string> channel,
                    std::optional<std::string> type);
    ScopedGrantAuth(ScopedGrantAuth&&) noexcept = default;
    ScopedGrantAuth& operator=(ScopedGrantAuth&&) noexcept = default;
    ~ScopedGrantAuth();
};

// A session the broker opened, with the token it returned for it.
struct SessionAuth {
    sdk::Uuid session_id;
    std::string token;
    SessionAuth(sdk::Uuid id, std::string secret);
    SessionAuth(SessionAuth&&) noexcept = default;
    SessionAuth& operator=(SessionAuth&&) noexcept = default;
    ~SessionAuth();
};

using BrokerAuth = std::variant<ScopedGrantAuth, SessionAuth>;

struct BrokerRequest {
    std::uint16_t version = kProtocolVersion;
    sdk::Uuid request_id;
    BrokerAction action = BrokerAction::OpenSession;
    BrokerAuth auth;
    nlohmann::json params;
};

enum class ContextAccess { ReadOnly, ReadWrite };

// Read in full so that a malformed scope refuses the reply; not used further.
struct ContextScope {
    std::string workspace_id;
    std::string workspace_name;
    std::string project_id;
    std::string project_name;
    ContextAccess access = ContextAccess::ReadOnly;
    std::string source;
    std::optional<std::string> source_id;
    std::string collaboration_session;
    std::string knowledge_revision;
    std::string pack_revision;
    std::string focus_digest;
};

// The broker's reply. `next_token` is wiped when the record goes.
struct BrokerResponse {
    std::uint16_t version = 0;
    sdk::Uuid request_id;
    bool ok = false;
    std::string code;
    std::string message;
    nlohmann::json data;  // null when absent
    std::optional<sdk::Uuid> session_id;
    std::optional<std::string> next_token;
    std::optional<ContextScope> scope;

    BrokerResponse() = default;
    BrokerResponse(BrokerResponse&&) noexcept = default;
    BrokerResponse& operator=(BrokerResponse&&) noexcept = default;
    ~BrokerResponse();
};

// The request as compact JSON, keys in wire order, without the line feed,
// in a buffer that starts with room for 128 bytes. The caller wipes it.
std::string encode_request(const BrokerRequest& request);

// One reply line (its line feed and a carriage return before it count as
// white space). Nothing is accepted but the reply's own keys, each once, of
// the right type; a byte-order mark is refused. The error is the parser's
// or the check's description, for tests; callers show their own text.
std::expected<BrokerResponse, std::string> parse_response(std::string_view line);

// The 32 bytes of a grant token written as 64 hex digits (either case).
std::optional<std::array<std::uint8_t, 32>> decode_process_grant_token(std::string_view text);

}  // namespace korvel::broker
