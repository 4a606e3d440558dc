// KorvelClient: the one object through which a command reaches the relay.
// It signs events and requests, queries, submits with retries and turns the
// relay's answers into results or CliErrors. It never prints.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/answer.h"
#include "client/blob_descriptor.h"
#include "client/error.h"
#include "client/http.h"
#include "client/media_sink.h"
#include "client/nip98.h"
#include "client/publish_limits.h"
#include "client/retry.h"
#include "client/write_reply.h"
#include "nostr/event.h"
#include "nostr/keys.h"
#include "sdk/unsigned_event.h"

namespace korvel {

inline constexpr std::uint64_t DEFAULT_TIMEOUT_SECS = 30;
inline constexpr std::uint64_t DEFAULT_CONNECT_TIMEOUT_SECS = 15;
inline constexpr std::uint32_t QUERY_PAGE_SIZE = 500;
// What one paged read will hold: it sends no further request once it holds
// QUERY_MAX_EVENTS events (400 full pages), and stops once its answers add
// up to more than QUERY_MAX_ANSWER_BYTES; either ends it with an Other error.
inline constexpr std::size_t QUERY_MAX_EVENTS = 200'000;
inline constexpr std::size_t QUERY_MAX_ANSWER_BYTES = HTTP_MAX_BODY_BYTES;
struct QueryLimits {
    std::size_t events = QUERY_MAX_EVENTS;
    std::size_t answer_bytes = QUERY_MAX_ANSWER_BYTES;
};

class KorvelClient {
  public:
    // `base_url` is already normalised (normalize_relay_url). The auth tag and
    // its compact JSON text come together or not at all. Opens no connection.
    static std::expected<KorvelClient, CliError> create(std::string base_url, nostr::Keys keys,
                                                        std::optional<nostr::Tag> auth_tag,
                                                        std::optional<std::string> auth_tag_json);

    KorvelClient(KorvelClient&&) noexcept = default;
    KorvelClient& operator=(KorvelClient&&) noexcept = default;
    ~KorvelClient();

    const std::string& base_url() const { return base_url_; }
    const nostr::Keys& keys() const { return keys_; }
    const std::optional<nostr::Tag>& auth_tag() const { return auth_tag_; }
    const std::optional<std::string>& auth_tag_json() const { return auth_tag_json_; }

    // Appends the auth tag (when configured) as the last tag, drops "p" tags
    // naming the signer unless allowed, signs, and checks the "auth" count.
    // The auth tag goes after the tag text when the event has one.
    std::expected<nostr::Event, CliError> sign_event(const sdk::UnsignedEvent& event) const;
    // The same, the event's tag text moved into the signed event.
    std::expected<nostr::Event, CliError> sign_event(sdk::UnsignedEvent&& event) const;
    // Signs the builder's tags as they are: no auth tag, no count check.
    std::expected<nostr::Event, CliError> sign_event_unchecked(
        const sdk::UnsignedEvent& event) const;
    // Element 1 of the configured auth tag (the owner's public key).
    std::optional<std::string> auth_tag_owner_hex() const;
    // Adds the x-auth-tag header when an auth tag is configured.
    HttpRequest with_auth_tag(HttpRequest request) const;

    // POST /query with the filters as one JSON array; the 2xx answer text.
    // The filters are let go once their text is made: a filter of many
    // authors, moved in, is not held while the answer arrives.
    std::expected<std::string, CliError> query_multi(std::vector<nlohmann::json> filters) const;
    // Pages of up to 500 events, every page's text kept as it came
    // (client/answer.h), moving until/before_id to the last element of each
    // full page: "failed to parse query response: ..." for a page that is
    // not a JSON array, and an Other error past what a paged read will hold
    // (QueryLimits).
    std::expected<AnswerPages, CliError> query_pages(nlohmann::json filter,
                                                     std::optional<std::uint32_t> max_count) const;
    // Signed GET of base_url + path (path starts with "/", may hold a query).
    std::expected<std::string, CliError> get_authed(std::string_view path) const;
    // One unsigned GET with Accept: application/nostr+json; no auth headers.
    std::expected<std::string, CliError> get_public(std::string_view path) const;

    // POST /events. Kinds 9040-9044 are sent again only when the relay has
    // certainly not acted; other kinds are retried and end in DeliveryUnknown
    // when the outcome is uncertain.
    std::expected<std::string, CliError> submit_event(nostr::Event event) const;

    // Media transfer (client/media.cpp). upload_file checks the file's type
    // and size before any request, PUTs it to /upload (then /media/upload on
    // a final 404 or 405) and returns the relay's descriptor; download_media
    // fetches a relay media URL or hash (client/media_input.h) on a client of
    // its own that follows no redirect, hands the body to the sink as it
    // arrives and returns its SHA-256, which must be the hash the URL names
    // (a thumbnail's excepted).
    std::expected<BlobDescriptor, CliError> upload_file(std::string_view path) const;
    std::expected<nostr::Bytes32, CliError> download_media(std::string_view input,
                                                           DownloadSink& sink) const;
    // The same, the raw body bytes kept in memory.
    std::expected<std::string, CliError> download_media(std::string_view input) const;

    // Publishes one signed event over the relay's WebSocket with NIP-42
    // authentication; returns {"accepted":true,"event_id":…,"message":…} as
    // compact JSON text, a refused event as Relay 400. Defined in the
    // WebSocket library (ws/client_publish.cpp).
    std::expected<std::string, CliError> publish_ephemeral_event(nostr::Event event) const;

    // A 2xx answer's body as it came, moved out: its invalid UTF-8 is
    // replaced as it is read or printed, never by a copy of the whole body.
    // Else Relay (with the 403 hint, its message made valid UTF-8) or
    // Network.
    static std::expected<std::string, CliError> handle_response(HttpResponse response);

    // One raw exchange over the run's shared connection (for requests with
    // their own authorization, such as media transfers).
    std::expected<HttpResponse, TransportFailure> send(const HttpRequest& request) const;

    // Replaces the real waits between attempts (tests).
    void set_sleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }
    // Replaces what a paged read will hold (tests).
    void set_query_limits(QueryLimits limits) { query_limits_ = limits; }
    // Replaces the waits of a WebSocket publish (tests).
    void set_publish_limits(PublishLimits limits) { publish_limits_ = limits; }

  private:
    KorvelClient(std::string base_url, nostr::Keys keys, std::optional<nostr::Tag> auth_tag,
                 std::optional<std::string> auth_tag_json, std::unique_ptr<HttpTransport> http);

    std::expected<nostr::Event, CliError> sign_tags(sdk::UnsignedEvent event) const;
    std::expected<std::string, CliError> signed_attempt(std::string_view method,
                                                        const std::string& url,
                                                        std::optional<std::string_view> body) const;
    std::expected<std::string, CliError> submit_stored_event(const nostr::Event& event,
                                                             const std::string& url,
                                                             const std::string& body) const;
    std::expected<std::string, CliError> submit_moderation_event(const nostr::Event& event,
                                                                 const std::string& url,
                                                                 const std::string& body) const;

    std::unique_ptr<HttpTransport> http_;
    std::string base_url_;
    nostr::Keys keys_;
    std::optional<nostr::Tag> auth_tag_;
    std::optional<std::string> auth_tag_json_;
    Sleeper sleeper_ = sleep_for;
    QueryLimits query_limits_;
    PublishLimits publish_limits_;
};

}  // namespace korvel
