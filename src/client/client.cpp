/*
 * Signs events and HTTP requests with the client's keys and exchanges them with a relay. Queries
 * and authenticated reads go through signed_attempt inside a retry loop, and handle_response turns
 * the final answer into a body or an error. Paged queries repeat query_multi, moving a cursor
 * inside the filter until a short page or a limit ends them. Submitted events split by kind:
 * stored events use the common retry loop, while moderation commands have their own, which repeats
 * a request in just two cases and otherwise reports an unclear result as delivery unknown.
 */
#include "client/client.h"

#include <algorithm>

#include "client/cursor_guard.h"
#include "client/env.h"
#include "nostr/hex.h"
#include "nostr/json.h"
#include "sdk/kinds.h"

namespace korvel {

namespace {

constexpr std::string_view kAuthTagHint =
    " (KORVEL_AUTH_TAG is set \xE2\x80\x94 it may be stale or revoked; try unsetting it)";

// With these statuses a gateway may have passed the request on before it failed, so they do not
// tell whether the relay acted on it.
bool is_gateway_status(std::uint16_t status) {
    return status == 502 || status == 503 || status == 504;
}

// The transport failure's own text, without the "network error: " prefix.
std::string transport_text(const TransportFailure& failure) {
    // Must match the start of the text CliError::network produces: the prefix is cut by length,
    // without comparing it.
    constexpr std::string_view kPrefix = "network error: ";
    std::string text = CliError::network(failure).text();
    return text.substr(kPrefix.size());
}

std::string error_message(std::uint16_t status, std::string_view body) {
    std::string message = relay_error_message(body);
    // The hint depends on the environment variable, not on whether this client holds an auth tag.
    if (status == 403 && env_is_set("KORVEL_AUTH_TAG")) message += kAuthTagHint;
    return message;
}

std::string moderation_unknown(std::uint16_t kind, std::string_view what) {
    return "moderation command (kind " + std::to_string(kind) +
           ") outcome unknown: " + std::string(what);
}

}  // namespace

KorvelClient::KorvelClient(std::string base_url, nostr::Keys keys,
                           std::optional<nostr::Tag> auth_tag,
                           std::optional<std::string> auth_tag_json,
                           std::unique_ptr<HttpTransport> http)
    : http_(std::move(http)),
      base_url_(std::move(base_url)),
      keys_(std::move(keys)),
      auth_tag_(std::move(auth_tag)),
      auth_tag_json_(std::move(auth_tag_json)) {}

KorvelClient::~KorvelClient() = default;

// The auth tag comes in two forms with separate uses: sign_event appends the tag to events, and
// with_auth_tag sends the JSON text as a header. Both are kept as given.
std::expected<KorvelClient, CliError> KorvelClient::create(
    std::string base_url, nostr::Keys keys, std::optional<nostr::Tag> auth_tag,
    std::optional<std::string> auth_tag_json) {
    // libcurl itself is set up on the first request, so commands that fail
    // before reaching the relay pay nothing for it.
    auto timeout =
        saturating_seconds(env_duration_secs("KORVEL_TIMEOUT_SECS", DEFAULT_TIMEOUT_SECS));
    auto connect_timeout = saturating_seconds(
        env_duration_secs("KORVEL_CONNECT_TIMEOUT_SECS", DEFAULT_CONNECT_TIMEOUT_SECS));
    auto http = std::make_unique<HttpTransport>(timeout, connect_timeout);
    return KorvelClient(std::move(base_url), std::move(keys), std::move(auth_tag),
                        std::move(auth_tag_json), std::move(http));
}

// Takes the event by value because it edits the tags before signing; the event id covers them, so
// nothing may be removed afterwards. Without a created_at, the current time is used.
std::expected<nostr::Event, CliError> KorvelClient::sign_tags(sdk::UnsignedEvent event) const {
    if (!event.allow_self_tag) {
        const std::string self = keys_.public_key_hex();
        // Matches a "p" tag whose second value is our own key, whatever follows it. A bare ["p"]
        // or an "e" tag with the same value stays.
        const auto names_self = [&](const nostr::Tag& tag) {
            return tag.size() >= 2 && tag[0] == "p" && tag[1] == self;
        };
        std::erase_if(event.tags, names_self);
        // Tags can sit in the vector, in the tag text or in both, so the same filter runs over
        // each.
        if (!event.tag_text.empty()) event.tag_text.erase_if(names_self);
    }
    std::uint64_t created_at = event.created_at.value_or(nostr::unix_now());
    auto signed_event = nostr::sign_event(keys_, created_at, event.kind, std::move(event.tags),
                                          std::move(event.tag_text), std::move(event.content));
    if (!signed_event) {
        return std::unexpected(CliError::other("signing failed: " + signed_event.error().message));
    }
    return std::move(*signed_event);
}

std::expected<nostr::Event, CliError> KorvelClient::sign_event(
    const sdk::UnsignedEvent& event) const {
    return sign_event(sdk::UnsignedEvent(event));
}

// Appends the client's auth tag, signs, then counts the auth tags in the result. The count catches
// one the caller added: with a client tag that makes 2 where 1 is expected, without one 1 where 0
// is expected. Either way the signed event is dropped and an error returned.
std::expected<nostr::Event, CliError> KorvelClient::sign_event(sdk::UnsignedEvent&& event) const {
    // The auth tag goes last: after the tag text when there is one.
    if (auth_tag_ && event.tag_text.empty()) event.tags.push_back(*auth_tag_);
    if (auth_tag_ && !event.tag_text.empty()) event.tag_text.add(*auth_tag_);
    auto signed_event = sign_tags(std::move(event));
    if (!signed_event) return signed_event;
    const auto is_auth = [](const nostr::Tag& tag) { return !tag.empty() && tag[0] == "auth"; };
    long count = std::ranges::count_if(signed_event->tags, is_auth);
    signed_event->tag_text.each([&](const nostr::Tag& tag) { count += is_auth(tag) ? 1 : 0; });
    long expected = auth_tag_ ? 1 : 0;
    if (count != expected) {
        return std::unexpected(CliError::other(
            "event has " + std::to_string(count) + " auth tags \xE2\x80\x94 expected " +
            std::to_string(expected) + "; callers must not add auth tags manually"));
    }
    return signed_event;
}

// Adds no auth tag and counts none, but sign_tags still drops tags that name ourselves unless the
// event allows them.
std::expected<nostr::Event, CliError> KorvelClient::sign_event_unchecked(
    const sdk::UnsignedEvent& event) const {
    return sign_tags(event);
}

std::optional<std::string> KorvelClient::auth_tag_owner_hex() const {
    if (!auth_tag_ || auth_tag_->size() < 2) return std::nullopt;
    return (*auth_tag_)[1];
}

HttpRequest KorvelClient::with_auth_tag(HttpRequest request) const {
    if (auth_tag_json_) request.headers.emplace_back("x-auth-tag", *auth_tag_json_);
    return request;
}

// One attempt with the request as given: no auth header is added, nothing is retried, and the
// status is left to the caller.
std::expected<HttpResponse, TransportFailure> KorvelClient::send(const HttpRequest& request) const {
    return http_->perform(request);
}

// A success whose body was cut off is a network error, since a partial body must not pass for the
// answer. For other statuses the status still matters, so a lost body is replaced by empty text
// and the relay error is reported anyway.
std::expected<std::string, CliError> KorvelClient::handle_response(HttpResponse response) {
    if (resp_was_success(response.status)) {
        if (response.body_failure)
            return std::unexpected(CliError::network(*response.body_failure));
        return std::move(response.body);
    }
    std::string text = response.body_failure ? std::string() : lossy_utf8(response.body);
    return std::unexpected(CliError::relay(response.status, error_message(response.status, text)));
}

// Runs once per try, so each retry carries a fresh authorization; a NIP-98 event holds its
// creation time and goes stale. The signature covers method, URL and body, so what is sent must be
// exactly what was passed to sign_nip98.
std::expected<std::string, CliError> KorvelClient::signed_attempt(
    std::string_view method, const std::string& url, std::optional<std::string_view> body) const {
    auto authorization = sign_nip98(keys_, method, url, body);
    if (!authorization) return std::unexpected(authorization.error());
    HttpRequest request{std::string(method), url, {{"Authorization", *authorization}}, body, {}};
    if (body) request.headers.emplace_back("Content-Type", "application/json");
    auto response = http_->perform(with_auth_tag(std::move(request)));
    if (!response) return std::unexpected(CliError::network(response.error()));
    return handle_response(std::move(*response));
}

std::expected<std::string, CliError> KorvelClient::query_multi(
    std::vector<nlohmann::json> filters) const {
    std::string body;
    body.reserve(128);
    {
        // The inner block frees the filter tree before the request goes out, leaving just the
        // serialized body in memory during the send and its retries. No filters gives "[]".
        const nlohmann::json array(std::move(filters));
        body += nostr::json_compact(array);
    }
    const std::string url = base_url_ + "/query";
    return with_retry_body([&] { return signed_attempt("POST", url, std::string_view(body)); },
                           sleeper_);
}

namespace {

// Moves the filter's until/before_id to the last element of a full page.
std::expected<void, CliError> advance_cursor(nlohmann::json& filter, nostr::JsonValue last) {
    // Both values are checked before the filter is touched, so a failure leaves it unchanged. The
    // id goes along with the time because several events can share one second, and until alone
    // could not mark a place among them.
    const EventFields fields = read_event_fields(last);
    const auto created_at = fields.created_at.as_unsigned();
    if (!created_at) return std::unexpected(CliError::other("query event missing created_at"));
    auto id = fields.id.string();
    if (!id || !nostr::is_hex64(*id))
        return std::unexpected(CliError::other("query event missing valid id"));
    filter["until"] = *created_at;
    filter["before_id"] = std::move(*id);
    return {};
}

}  // namespace

// Returns every page or an error; pages already read are discarded when a later one fails. A
// max_count of 0 sends no request and gives no pages.
std::expected<AnswerPages, CliError> KorvelClient::query_pages(
    nlohmann::json filter, std::optional<std::uint32_t> max_count) const {
    AnswerPages pages;
    std::size_t elements = 0;
    CursorGuard cursor;
    auto request_size = [&]() -> std::uint64_t {
        if (!max_count) return QUERY_PAGE_SIZE;
        // The inner min keeps the subtraction from wrapping when the relay sends more than asked:
        // with max_count 10 and 12 elements received, 10 - min(10, 12) = 0, which ends the loop.
        return std::min<std::uint64_t>(QUERY_PAGE_SIZE,
                                       *max_count - std::min<std::uint64_t>(*max_count, elements));
    };
    for (std::uint64_t size = request_size(); size > 0; size = request_size()) {
        // Tested just before another request, so a read that finishes exactly at the limit still
        // succeeds.
        if (elements >= query_limits_.events) {
            return std::unexpected(CliError::other("paged query stopped at " +
                                                   std::to_string(query_limits_.events) +
                                                   " events; narrow the filter"));
        }
        filter["limit"] = size;
        cursor.sent(filter);
        auto answer = query_multi({filter});
        if (!answer) return std::unexpected(answer.error());
        // The size is tested before the answer is parsed, and counts the pages held so far plus
        // this one.
        if (pages.bytes() + answer->size() > query_limits_.answer_bytes) {
            return std::unexpected(CliError::other("paged query answers exceed " +
                                                   std::to_string(query_limits_.answer_bytes) +
                                                   " bytes; narrow the filter"));
        }
        auto page = CheckedAnswer::check(std::move(*answer));
        std::string unreadable;
        if (!page) {
            unreadable = std::move(page.error());
        } else if (!page->root().is_array()) {
            unreadable = not_a_sequence(page->root().kind());
        }
        if (!unreadable.empty())
            return std::unexpected(
                CliError::other("failed to parse query response: " + unreadable));
        // Every element counts toward a full page, events or not.
        std::size_t page_elements = 0;
        // A view into the page's text, usable only while the page stays where it is.
        nostr::JsonValue last;
        page->root().each_element([&](nostr::JsonValue element) {
            ++page_elements;
            last = element;
        });
        elements += page_elements;
        // A full page may have more behind it; a short one ends the read. The cursor moves only
        // after a full page, so a short page may end in an event without a usable id.
        const bool full = page_elements >= size;
        if (full) {
            if (auto moved = advance_cursor(filter, last); !moved)
                return std::unexpected(moved.error());
            if (auto moved = cursor.check(filter); !moved) return std::unexpected(moved.error());
        }
        // Comes after the cursor has moved: moving the page can move a short text with it, and
        // last would then point at the old place.
        pages.add(std::move(*page));
        if (!full) break;
    }
    return pages;
}

// The path is joined to the base URL unchanged, so it must bring its own leading slash.
std::expected<std::string, CliError> KorvelClient::get_authed(std::string_view path) const {
    const std::string url = base_url_ + std::string(path);
    return with_retry_body([&] { return signed_attempt("GET", url, std::nullopt); }, sleeper_);
}

// Sends no authorization and no auth tag header, and tries once. The Accept type is the one NIP-11
// uses to ask for a relay's information document.
std::expected<std::string, CliError> KorvelClient::get_public(std::string_view path) const {
    HttpRequest request{"GET",
                        base_url_ + std::string(path),
                        {{"Accept", "application/nostr+json"}},
                        std::nullopt,
                        {}};
    auto response = http_->perform(request);
    if (!response) return std::unexpected(CliError::network(response.error()));
    return handle_response(std::move(*response));
}

std::expected<std::string, CliError> KorvelClient::submit_event(nostr::Event event) const {
    // The body is made once and reused, so every attempt sends the same event with the same id.
    // After the tag text is released below, event is good for its kind but no longer for its full
    // tags.
    std::string body = nostr::to_json(event);
    // A long tag text is in the body now; it is not held twice while sent.
    event.tag_text = {};
    const std::string url = base_url_ + "/events";
    // The range includes both ends; kinds inside it take the moderation path.
    if (event.kind >= sdk::kKindBan && event.kind <= sdk::kKindResolveReport) {
        return submit_moderation_event(event, url, body);
    }
    return submit_stored_event(event, url, body);
}

std::expected<std::string, CliError> KorvelClient::submit_stored_event(
    const nostr::Event& event, const std::string& url, const std::string& body) const {
    auto answer = with_retry_body(
        [&] { return signed_attempt("POST", url, std::string_view(body)); }, sleeper_);
    // When the retries end in an error that leaves open whether the relay stored the event, the
    // caller is told so instead of getting a plain failure.
    if (!answer && is_stored_event_exhaustion_ambiguous(answer.error())) {
        return std::unexpected(CliError::delivery_unknown(
            "stored event (kind " + std::to_string(event.kind) +
            ") outcome unknown after all attempts: " + answer.error().text()));
    }
    return answer;
}

// Repeats a command only after a failure to connect or a 429 the relay words as "rate-limited:",
// the cases taken to mean it was not carried out. Other unclear results end at once as delivery
// unknown, because a second send could carry out the command twice.
std::expected<std::string, CliError> KorvelClient::submit_moderation_event(
    const nostr::Event& event, const std::string& url, const std::string& body) const {
    // The loop has no end condition of its own: on the last attempt every path returns. With 3
    // attempts, last is true at i = 2. RETRY_MAX_ATTEMPTS must be at least 1, or last would not
    // become true.
    for (int i = 0;; ++i) {
        const bool last = i == RETRY_MAX_ATTEMPTS - 1;
        auto authorization = sign_nip98(keys_, "POST", url, body);
        if (!authorization) return std::unexpected(authorization.error());
        HttpRequest request{
            "POST",
            url,
            {{"Authorization", *authorization}, {"Content-Type", "application/json"}},
            std::string_view(body),
            {}};
        auto outcome = http_->perform(with_auth_tag(std::move(request)));
        if (!outcome) {
            const TransportFailure& failure = outcome.error();
            // On the last attempt a connect failure falls through to the checks below and is
            // returned as an error.
            if (failure.cls == TransportFailure::Class::Connect && !last) {
                sleeper_(jitter_delay(i));
                continue;
            }
            if (is_ambiguous_transport(failure)) {
                return std::unexpected(CliError::delivery_unknown(
                    moderation_unknown(event.kind, transport_text(failure))));
            }
            return std::unexpected(CliError::network(failure));
        }
        HttpResponse& response = *outcome;
        if (response.status == 429) {
            // A lost body becomes empty text, which lacks the "rate-limited:" prefix and so counts
            // as unknown. A body without a message field is tested as raw text.
            std::string text = response.body_failure ? std::string() : lossy_utf8(response.body);
            std::string message = extract_relay_message_field(text).value_or(text);
            if (!message.starts_with("rate-limited:")) {
                return std::unexpected(
                    CliError::delivery_unknown(moderation_unknown(event.kind, "HTTP 429")));
            }
            // With the prefix present the refusal is definite, so running out of attempts gives a
            // relay error and not delivery unknown.
            if (last) return std::unexpected(CliError::relay(429, text));
            sleeper_(rate_limit_wait(message, i));
            continue;
        }
        if (is_gateway_status(response.status)) {
            return std::unexpected(CliError::delivery_unknown(
                moderation_unknown(event.kind, "HTTP " + std::to_string(response.status))));
        }
        // Applies to any status that gets this far, success or not. It must precede
        // handle_response, which would report the lost body as an ordinary network or relay error.
        if (response.body_failure) {
            return std::unexpected(CliError::delivery_unknown(moderation_unknown(
                event.kind, "response body lost: " + transport_text(*response.body_failure))));
        }
        // What remains is a complete answer: a success returns its body, any other status a relay
        // error.
        return handle_response(std::move(response));
    }
}

}  // namespace korvel
