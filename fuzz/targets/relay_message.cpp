// One text frame of the relay's WebSocket, as the publish path reads it.
// A frame that reads as a message, written back as a frame of its own,
// reads as the same message; a frame that does not is refused as JSON or
// as unexpected, the latter carrying the frame itself or its unknown type.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "ws/message.h"

namespace {

using korvel::ws::RelayMessage;
using Kind = korvel::ws::WsClientError::Kind;
using nlohmann::json;

// Writes a parsed message back in the array form the relay uses, its type name first, so that the
// entry point can parse it a second time. The last branch takes whatever alternative has no branch
// of its own, and compiles for it only if that type has `subscription_id` and `count`.
std::string frame_of(const RelayMessage& message) {
    return std::visit(
        [](const auto& m) -> std::string {
            using M = std::decay_t<decltype(m)>;
            // The choice has to be made at compile time: each branch names members that the other
            // alternatives lack, so a plain `if` would not compile.
            if constexpr (std::is_same_v<M, RelayMessage::Event>) {
                return json::array(
                           {"EVENT", m.subscription_id, korvel::ws::event_to_sorted_json(*m.event)})
                    .dump();
            } else if constexpr (std::is_same_v<M, RelayMessage::Ok>) {
                return json::array({"OK", m.event_id, m.accepted, m.message}).dump();
            } else if constexpr (std::is_same_v<M, RelayMessage::Eose>) {
                return json::array({"EOSE", m.subscription_id}).dump();
            } else if constexpr (std::is_same_v<M, RelayMessage::Closed>) {
                return json::array({"CLOSED", m.subscription_id, m.message}).dump();
            } else if constexpr (std::is_same_v<M, RelayMessage::Notice>) {
                return json::array({"NOTICE", m.message}).dump();
            } else if constexpr (std::is_same_v<M, RelayMessage::Auth>) {
                return json::array({"AUTH", m.challenge}).dump();
            } else {
                // The number travels inside an object, not bare: a count of 5 for subscription "s"
                // gives ["COUNT","s",{"count":5}].
                return json::array({"COUNT", m.subscription_id, json::object({{"count", m.count}})})
                    .dump();
            }
        },
        message.value);
}

// Compares the contents of two events field by field; same() dereferences both sides, so where
// each event is stored plays no part.
bool same_event(const nostr::Event& a, const nostr::Event& b) {
    return a.id == b.id && a.pubkey == b.pubkey && a.created_at == b.created_at &&
           a.kind == b.kind && a.tags == b.tags && a.content == b.content && a.sig == b.sig;
}

bool same(const RelayMessage& a, const RelayMessage& b) {
    // Must come first: std::get<M> below throws when `b` holds another alternative than `a`.
    if (a.value.index() != b.value.index()) return false;
    return std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            const M& n = std::get<M>(b.value);
            if constexpr (std::is_same_v<M, RelayMessage::Event>) {
                return m.subscription_id == n.subscription_id && same_event(*m.event, *n.event);
            } else if constexpr (std::is_same_v<M, RelayMessage::Ok>) {
                return m.event_id == n.event_id && m.accepted == n.accepted &&
                       m.message == n.message;
            } else if constexpr (std::is_same_v<M, RelayMessage::Eose>) {
                return m.subscription_id == n.subscription_id;
            } else if constexpr (std::is_same_v<M, RelayMessage::Closed>) {
                return m.subscription_id == n.subscription_id && m.message == n.message;
            } else if constexpr (std::is_same_v<M, RelayMessage::Notice>) {
                return m.message == n.message;
            } else if constexpr (std::is_same_v<M, RelayMessage::Auth>) {
                return m.challenge == n.challenge;
            } else {
                return m.subscription_id == n.subscription_id && m.count == n.count;
            }
        },
        a.value);
}

}  // namespace

// A trap ends the process, which is how libFuzzer learns of a broken rule; returning 0 means the
// input met them all.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = korvel::ws::parse_relay_message(text);
    if (!message) {
        const auto& error = message.error();
        if (error.kind() == Kind::Unexpected) {
            // Two details are allowed: the whole frame unchanged, or text that opens with this
            // prefix. Anything else traps.
            if (error.detail() != text && !error.detail().starts_with("unknown message type: "))
                __builtin_trap();
        } else if (error.kind() != Kind::Json) {
            __builtin_trap();
        }
        // What is not JSON at all is a JSON error, whatever else it is.
        if (!json::accept(text) && error.kind() != Kind::Json) __builtin_trap();
        return 0;
    }
    // The second parse reads the rebuilt frame, not the input, since spacing and key order may
    // differ between the two while the message is the same. dump() throws on text that is not
    // UTF-8, so a message that let such text through would also end the run.
    auto again = korvel::ws::parse_relay_message(frame_of(*message));
    // `again` is tested before it is dereferenced: a rebuilt frame that is refused is as much a
    // failure as one that reads differently.
    if (!again || !same(*message, *again)) __builtin_trap();
    return 0;
}
