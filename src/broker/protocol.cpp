/*
 * Writes a broker request as one line of JSON and reads a reply line back into a record, under
 * stricter rules than nlohmann applies by itself. encode_request appends the text piece by piece,
 * and append_auth adds whichever credential the variant holds. parse_response works in two stages:
 * KeyWatch follows the parse and notes repeated keys, which the finished tree no longer shows,
 * along with unknown keys and deep nesting; read_reply and read_scope then take the typed fields
 * from the tree. Faults travel up as text in std::expected, and the first one found in a stage
 * ends it.
 */
#include "broker/protocol.h"

#include <set>
#include <vector>

#include "nostr/event.h"
#include "nostr/hash.h"
#include "nostr/json.h"

namespace korvel::broker {

namespace {

using nlohmann::json;

// action_name indexes this table with the enum's value, so both must keep the same order:
// BrokerAction::FeedList is 8 and finds "feed_list". A new action needs its name at the matching
// place here.
constexpr std::string_view kActionNames[] = {
    "open_session",
    "status",
    "list_projects",
    "brief",
    "search",
    "recall",
    "propose_preservation",
    "vel_grant",
    "feed_list",
    "feed_items",
    "feed_post",
    "integration_list",
    "integration_read",
    "integration_propose",
};

// An empty optional is written as null, so the key before it is present in either case and the
// object keeps its shape.
void append_optional(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        nostr::append_json_string(out, *text);
    } else {
        out += "null";
    }
}

// Identifiers go between quotes as they are, while the token and channel texts pass through
// append_json_string, which adds the quotes itself; that is why the literals before them end at
// the colon.
void append_auth(std::string& out, const BrokerAuth& auth) {
    if (const auto* grant = std::get_if<ScopedGrantAuth>(&auth)) {
        out += R"({"kind":"scoped_grant","grant_id":")";
        out += grant->grant_id.to_string();
        out += R"(","token":)";
        nostr::append_json_string(out, grant->token);
        out += R"(,"channel_id":)";
        append_optional(out, grant->channel_id);
        out += R"(,"channel_type":)";
        append_optional(out, grant->channel_type);
        out += '}';
        return;
    }
    // BrokerAuth has two alternatives, so what is not a grant is a session.
    const auto& session = std::get<SessionAuth>(auth);
    out += R"({"kind":"session","session_id":")";
    out += session.session_id.to_string();
    out += R"(","token":)";
    nostr::append_json_string(out, session.token);
    out += '}';
}

// Keys of the reply and of its scope: a key given twice is refused; the
// reply refuses unknown keys, the scope skips them.
constexpr std::string_view kReplyKeys[] = {"version", "request_id", "ok",         "code", "message",
                                           "data",    "session_id", "next_token", "scope"};
constexpr std::string_view kScopeKeys[] = {"workspace_id",
                                           "workspace_name",
                                           "project_id",
                                           "project_name",
                                           "access",
                                           "source",
                                           "source_id",
                                           "collaboration_session",
                                           "knowledge_revision",
                                           "pack_revision",
                                           "focus_digest"};

template <std::size_t N>
bool is_one_of(std::string_view key, const std::string_view (&keys)[N]) {
    for (auto known : keys) {
        if (known == key) return true;
    }
    return false;
}

// Watches the parse for what nlohmann accepts silently: repeated keys,
// unknown top-level keys, and nesting deeper than the program reads.
class KeyWatch {
  public:
    // Called by nlohmann as the parse goes on. `depth` counts the containers already open: the
    // outer brace arrives with 0, the reply's own keys with 1 and the keys of its scope with 2.
    bool on_event(int depth, json::parse_event_t event, const json& parsed) {
        if (event == json::parse_event_t::object_start ||
            event == json::parse_event_t::array_start) {
            // The outermost container has depth 0, so exactly kMaxJsonDepth levels are let through
            // and the next one is refused.
            if (static_cast<std::size_t>(depth) >= nostr::kMaxJsonDepth)
                return refuse("nesting too deep");
            // Only an object directly under the "scope" key counts. An array there leaves the flag
            // unset, and read_scope refuses it later by type.
            if (depth == 1 && event == json::parse_event_t::object_start && top_key_ == "scope") {
                scope_keys_.clear();
                in_scope_ = true;
            }
            return true;
        }
        if (event != json::parse_event_t::key) return true;
        const auto& key = parsed.get_ref<const std::string&>();
        if (depth == 1) {
            // Each top-level key ends the scope. Without this, keys inside a later `data` object
            // would also be checked as scope keys, though repeats there are let through.
            in_scope_ = false;
            top_key_ = key;
            if (!is_one_of(key, kReplyKeys)) return refuse("unknown field `" + key + "`");
            if (!top_keys_.insert(key).second) return refuse("duplicate field `" + key + "`");
        } else if (depth == 2 && in_scope_ && is_one_of(key, kScopeKeys)) {
            if (!scope_keys_.insert(key).second) return refuse("duplicate field `" + key + "`");
        }
        return true;
    }
    const std::optional<std::string>& fault() const { return fault_; }

  private:
    // Keeps the first fault only. Returning false does not stop nlohmann: it drops the element and
    // reads on, so the stored fault is what makes parse_response refuse the reply.
    bool refuse(std::string why) {
        if (!fault_) fault_ = std::move(why);
        return false;
    }
    std::set<std::string> top_keys_;
    std::set<std::string> scope_keys_;
    std::string top_key_;
    bool in_scope_ = false;
    std::optional<std::string> fault_;
};

using Fault = std::unexpected<std::string>;

// Null counts as missing, so `"code":null` and no `code` at all give the same error, while
// `"code":5` is a wrong type. An empty string is accepted.
std::expected<std::string, std::string> required_text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return Fault("missing field `" + std::string(key) + "`");
    if (!it->is_string()) return Fault("invalid type for `" + std::string(key) + "`");
    return it->get<std::string>();
}

// Absent or null reads as nothing.
std::expected<std::optional<std::string>, std::string> optional_text(const json& object,
                                                                     const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return Fault("invalid type for `" + std::string(key) + "`");
    return it->get<std::string>();
}

// Absent reads as the empty text; null is the wrong type.
std::expected<std::string, std::string> defaulted_text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::string();
    if (!it->is_string()) return Fault("invalid type for `" + std::string(key) + "`");
    return it->get<std::string>();
}

// Adds a prefix to the parser's reason, so callers can pass the error on as it is.
std::expected<sdk::Uuid, std::string> uuid_from(const std::string& text) {
    auto uuid = sdk::Uuid::parse(text);
    if (!uuid) return Fault("invalid UUID: " + uuid.error());
    return *uuid;
}

std::expected<ContextScope, std::string> read_scope(const json& value) {
    if (!value.is_object()) return Fault("invalid type for `scope`");
    ContextScope scope;
    // Pairs a key with the member it fills, so one loop can read every text that follows the same
    // rule. The order of a list decides which fault is reported when several fields are bad.
    struct Field {
        const char* key;
        std::string ContextScope::*target;
    };
    for (const Field& field :
         {Field{"workspace_id", &ContextScope::workspace_id},
          Field{"workspace_name", &ContextScope::workspace_name},
          Field{"project_id", &ContextScope::project_id},
          Field{"project_name", &ContextScope::project_name},
          Field{"source", &ContextScope::source},
          Field{"collaboration_session", &ContextScope::collaboration_session}}) {
        auto text = required_text(value, field.key);
        if (!text) return Fault(text.error());
        scope.*field.target = std::move(*text);
    }
    auto access = required_text(value, "access");
    if (!access) return Fault(access.error());
    // The match is exact. Any other word refuses the reply and does not fall back to the record's
    // ReadOnly default.
    if (*access == "read_only") {
        scope.access = ContextAccess::ReadOnly;
    } else if (*access == "read_write") {
        scope.access = ContextAccess::ReadWrite;
    } else {
        return Fault("unknown access level `" + *access + "`");
    }
    auto source_id = optional_text(value, "source_id");
    if (!source_id) return Fault(source_id.error());
    scope.source_id = std::move(*source_id);
    for (const Field& field : {Field{"knowledge_revision", &ContextScope::knowledge_revision},
                               Field{"pack_revision", &ContextScope::pack_revision},
                               Field{"focus_digest", &ContextScope::focus_digest}}) {
        auto text = defaulted_text(value, field.key);
        if (!text) return Fault(text.error());
        scope.*field.target = std::move(*text);
    }
    return scope;
}

// Fills the caller's record as it goes, so after a fault the record is partly filled;
// parse_response then returns the fault and not the record.
std::expected<void, std::string> read_reply(const json& value, BrokerResponse& reply) {
    if (!value.is_object()) return Fault("a reply is a JSON object");
    auto version = value.find("version");
    if (version == value.end() || version->is_null()) return Fault("missing field `version`");
    // Negative numbers and fractions, even 1.0, are not unsigned integers to nlohmann. The range
    // check must precede the cast, which would otherwise turn 65537 into 1; 65535 still passes.
    if (!version->is_number_unsigned() || version->get<std::uint64_t>() > 0xFFFF) {
        return Fault("invalid type for `version`");
    }
    reply.version = static_cast<std::uint16_t>(version->get<std::uint64_t>());
    auto request_id = required_text(value, "request_id");
    if (!request_id) return Fault(request_id.error());
    auto id = uuid_from(*request_id);
    if (!id) return Fault(id.error());
    reply.request_id = *id;
    auto ok = value.find("ok");
    if (ok == value.end() || ok->is_null()) return Fault("missing field `ok`");
    if (!ok->is_boolean()) return Fault("invalid type for `ok`");
    reply.ok = ok->get<bool>();
    auto code = required_text(value, "code");
    if (!code) return Fault(code.error());
    reply.code = std::move(*code);
    auto message = required_text(value, "message");
    if (!message) return Fault(message.error());
    reply.message = std::move(*message);
    // An explicit null and an absent key both leave `data` null, so the two cannot be told apart
    // afterwards.
    if (auto data = value.find("data"); data != value.end()) reply.data = *data;
    auto session = optional_text(value, "session_id");
    if (!session) return Fault(session.error());
    // The outer layer says whether the field was well formed, the inner one whether it was given;
    // only a given text has to be a UUID.
    if (*session) {
        auto session_id = uuid_from(**session);
        if (!session_id) return Fault(session_id.error());
        reply.session_id = *session_id;
    }
    auto next_token = optional_text(value, "next_token");
    if (!next_token) return Fault(next_token.error());
    reply.next_token = std::move(*next_token);
    // A scope may be absent or null, but one that is given must read in full or the whole reply is
    // refused.
    if (auto scope = value.find("scope"); scope != value.end() && !scope->is_null()) {
        auto read = read_scope(*scope);
        if (!read) return Fault(read.error());
        reply.scope = std::move(*read);
    }
    return {};
}

}  // namespace

std::string_view action_name(BrokerAction action) {
    return kActionNames[static_cast<std::size_t>(action)];
}

void wipe(std::string& buffer) {
    // Growing to the capacity never reallocates, so the overwrite hits the same memory that held
    // the secret, including characters left beyond the current length.
    buffer.resize(buffer.capacity());
    nostr::wipe(buffer);
    buffer.clear();
}

ScopedGrantAuth::ScopedGrantAuth(sdk::Uuid id, std::string secret,
                                 std::optional<std::string> channel,
                                 std::optional<std::string> type)
    : grant_id(id),
      token(std::move(secret)),
      channel_id(std::move(channel)),
      channel_type(std::move(type)) {}

// Also runs on a record that was moved from. A short token may be stored inside the string object
// itself, where a move can leave its characters; wipe covers the full capacity and so reaches
// them.
ScopedGrantAuth::~ScopedGrantAuth() {
    wipe(token);
}

SessionAuth::SessionAuth(sdk::Uuid id, std::string secret)
    : session_id(id), token(std::move(secret)) {}

SessionAuth::~SessionAuth() {
    wipe(token);
}

BrokerResponse::~BrokerResponse() {
    // A moved-from optional still holds a string, so this also wipes what a move left behind.
    if (next_token) wipe(*next_token);
}

// Built by hand because a nlohmann object sorts its keys, which would put "action" and "auth"
// before "version".
std::string encode_request(const BrokerRequest& request) {
    std::string out;
    out.reserve(128);
    out += R"({"version":)";
    out += std::to_string(request.version);
    out += R"(,"request_id":")";
    out += request.request_id.to_string();
    out += R"(","action":")";
    // Appended without escaping, which holds as long as the names in kActionNames need none.
    out += action_name(request.action);
    out += R"(","auth":)";
    append_auth(out, request.auth);
    out += R"(,"params":)";
    out += nostr::json_compact(request.params);
    out += '}';
    return out;
}

std::expected<BrokerResponse, std::string> parse_response(std::string_view line) {
    // nlohmann skips a byte-order mark on its own; the broker never sends one.
    if (line.starts_with("\xEF\xBB\xBF")) return Fault("byte-order mark before the reply");
    KeyWatch watch;
    json value;
    try {
        // The callback sees every key, even one that a later repeat would overwrite in the tree.
        // The last two arguments turn exceptions on and comments off; text after the closing brace
        // also throws.
        value = json::parse(
            line,
            [&watch](int depth, json::parse_event_t event, json& parsed) {
                return watch.on_event(depth, event, parsed);
            },
            true, false);
    } catch (const json::exception& error) {
        return Fault(error.what());
    }
    // Looked at only once the parse has finished, so a line with both an unknown key and broken
    // syntax reports the syntax error. It must precede read_reply, because refused elements are
    // already gone from the tree.
    if (watch.fault()) return Fault(*watch.fault());
    BrokerResponse reply;
    auto read = read_reply(value, reply);
    if (!read) return Fault(read.error());
    return reply;
}

std::optional<std::array<std::uint8_t, 32>> decode_process_grant_token(std::string_view text) {
    // An even length keeps text[i + 1] below in range.
    if (text.size() % 2 != 0) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = nibble(text[i]);
        int low = nibble(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // The first digit is the high half: "a7" gives 10 * 16 + 7 = 167.
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    // The length is settled here: 64 digits make 32 bytes, and an empty text, which passes the
    // even-length test and skips the loop, is refused.
    if (bytes.size() != 32) return std::nullopt;
    std::array<std::uint8_t, 32> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    nostr::wipe(std::span<std::uint8_t>(bytes));
    return out;
}

}  // namespace korvel::broker
