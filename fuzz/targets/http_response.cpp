// A relay's HTTP response as the plain-http client reads it off the socket:
// status lines, header lines, bodies by length, by chunks or to the close,
// trailers and interim answers. The first byte sets the request (a HEAD or
// not), a sink for 2xx bodies, the body limit and whether the peer closes
// after the last byte; the second seeds where the bytes are cut. TCP may
// cut an answer anywhere, so the bytes read in one piece and read cut up
// must give the same answer, the same failure and, when it did not fail,
// the same body (of a failed body, no caller reads what arrived).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/plain_http.h"

namespace {

using korvel::ResponseReader;

struct Options {
    bool head_request;
    bool sink;
    bool closed;
    std::size_t max_body;
};

// Keeps all it is handed.
struct Keeper final : korvel::BodySink {
    bool take(std::string_view bytes) override {
        kept.append(bytes);
        return true;
    }
    std::string kept;
};

struct Answer {
    bool done = false;
    bool reusable = false;
    std::optional<korvel::PlainFailure> failure;
    korvel::HttpResponse response;
    std::string body;  // kept, or handed to the sink
};

// Cut lengths from a small generator: mostly short pieces, some long ones.
class Cuts {
  public:
    explicit Cuts(std::uint8_t seed) : state_(seed * 2654435761u + 1) {}
    std::size_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return 1 + (state_ & 1 ? state_ % 8 : state_ % 4096);
    }

  private:
    std::uint32_t state_;
};

Answer read(std::string_view bytes, const Options& options, std::optional<Cuts> cuts,
            bool use_sink) {
    Keeper keeper;
    ResponseReader reader(options.head_request, options.max_body, use_sink ? &keeper : nullptr);
    if (!cuts) {
        reader.feed(bytes);
    } else {
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t length = cuts->next();
            reader.feed(bytes.substr(at, length));
            at += length;
        }
    }
    if (options.closed) reader.close();
    // What the reader promises of any answer.
    if (reader.body_bytes() > options.max_body) __builtin_trap();
    if (reader.reusable() && (!reader.done() || reader.failure())) __builtin_trap();
    if (reader.done() && !reader.failure() && reader.body_length() &&
        reader.body_bytes() != *reader.body_length())
        __builtin_trap();
    Answer answer{
        reader.done(), reader.reusable(), reader.failure(), std::move(reader.response()), {}};
    answer.body = keeper.kept + answer.response.body;
    for (const auto& [name, value] : answer.response.headers) {
        for (char c : name)
            if (c >= 'A' && c <= 'Z') __builtin_trap();
        if (name != korvel::trim_head_text(name) || value != korvel::trim_head_text(value))
            __builtin_trap();
    }
    return answer;
}

bool same(const Answer& a, const Answer& b) {
    if (a.failure.has_value() != b.failure.has_value()) return false;
    if (a.failure && (a.failure->cls != b.failure->cls || a.failure->cause != b.failure->cause))
        return false;
    return a.done == b.done && a.reusable == b.reusable && a.response.status == b.response.status &&
           a.response.headers == b.response.headers &&
           a.response.body_over_limit == b.response.body_over_limit &&
           (a.failure.has_value() || a.body == b.body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return -1;
    constexpr std::size_t kLimits[] = {std::size_t{1} << 20, 4096, 7, 0};
    const Options options{(data[0] & 1) != 0, (data[0] & 2) != 0, (data[0] & 4) != 0,
                          kLimits[(data[0] >> 3) & 3]};
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
    const Answer whole = read(bytes, options, std::nullopt, false);
    const Answer cut = read(bytes, options, Cuts(data[1]), options.sink);
    if (!same(whole, cut)) __builtin_trap();
    return 0;
}
