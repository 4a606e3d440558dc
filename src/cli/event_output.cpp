/*
 * Prints relay answers either as normalised event rows or as their own text with invalid UTF-8
 * replaced. For rows, the answer is checked as JSON, each event is noted as a place in the
 * answer's text, the places are sorted, and write_event writes each event from its slice. The
 * answer must therefore stay alive and unmoved until the last row is written. Rows pass through a
 * JsonWriter that drains into the command's Output, and the OutputWriter around it flushes what is
 * left when it is destroyed.
 */
#include "cli/event_output.h"

#include <algorithm>
#include <cstdint>

#include "client/answer.h"
#include "client/client.h"
#include "nostr/utf8.h"

namespace korvel::cli {

namespace {

// The writer carries its target as an untyped pointer, so out must be the Output whose address the
// OutputWriter constructor passed; the cast relies on that.
void drain_to_output(void* out, std::string_view text) {
    static_cast<Output*>(out)->write(text);
}

// Where an event lies in its answer and the key it is ordered by; the
// place breaks ties, which keeps equal keys in the relay's order.
struct Placed {
    std::uint64_t created_at = 0;
    // Two 32-bit fields keep a Placed at 16 bytes, where size_t would make it 24 on a 64-bit
    // platform. They can describe places in an answer of less than 4 GiB.
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

}  // namespace

// Keeps the address of out, which must outlive this writer, as the destructor still flushes into
// it.
OutputWriter::OutputWriter(Output& out) : writer_(drain_to_output, &out) {}

void write_text_member(nostr::JsonValue value, nostr::JsonWriter& out) {
    if (value.is_string()) return nostr::write_json(value, out);
    out.put("\"\"");
}

// The keys are written in alphabetical order, and the three that compact leaves out come last, so
// a compact row is the json row cut off after "id".
void write_event(nostr::JsonValue event, OutputFormat format, nostr::JsonWriter& out) {
    const EventFields fields = read_event_fields(event);
    out.put("{\"content\":");
    write_text_member(fields.content, out);
    out.put(",\"created_at\":");
    out.put_unsigned(unsigned_or_zero(fields.created_at));
    out.put(",\"id\":");
    write_text_member(fields.id, out);
    if (format == OutputFormat::Json) {
        out.put(",\"kind\":");
        out.put_unsigned(unsigned_or_zero(fields.kind));
        out.put(",\"pubkey\":");
        write_text_member(fields.pubkey, out);
        out.put(",\"tags\":");
        // Only absent tags become "[]"; a present value of another type is written as it is.
        if (fields.tags.present()) {
            nostr::write_json(fields.tags, out);
        } else {
            out.put("[]");
        }
    }
    out.put('}');
}

void print_answer_events(std::string_view answer, OutputFormat format, EventOrder order,
                         Output& out) {
    auto root = nostr::check_json(answer);
    std::vector<Placed> events;
    if (root) {
        each_event(*root, [&](nostr::JsonValue event) {
            // The time is read only when a sort will use it; in the relay's order it stays 0.
            const std::uint64_t created_at =
                order == EventOrder::AsAnswered
                    ? 0
                    : unsigned_or_zero(read_event_fields(event).created_at);
            // The event's text points into the answer, so the pointer difference is its offset: in
            // [{"id":"a"}] the event has offset 1 and length 10.
            events.push_back({created_at,
                              static_cast<std::uint32_t>(event.text().data() - answer.data()),
                              static_cast<std::uint32_t>(event.text().size())});
        });
    }
    // Offsets grow with the relay's order: ordering by them among equal
    // keys is the stable order, without a stable sort's buffer.
    if (order == EventOrder::OldestFirst) {
        // Events with created_at 5, 3, 5 at offsets 1, 40, 80 come out as 40, 1, 80.
        std::ranges::sort(events, [](const Placed& a, const Placed& b) {
            return a.created_at != b.created_at ? a.created_at < b.created_at : a.offset < b.offset;
        });
    } else if (order == EventOrder::NewestFirst) {
        // Only the time is reversed, while offsets still ascend: the same three events come out as
        // 1, 80, 40, which is not the oldest-first list read backwards.
        std::ranges::sort(events, [](const Placed& a, const Placed& b) {
            return a.created_at != b.created_at ? a.created_at > b.created_at : a.offset < b.offset;
        });
    }
    // Flushed by its destructor at the end of the function, after the closing bracket has been
    // put.
    OutputWriter writer(out);
    writer->put('[');
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i > 0) writer->put(',');
        write_event(nostr::JsonValue(answer.substr(events[i].offset, events[i].length)), format,
                    *writer);
    }
    writer->put("]\n");
}

std::expected<void, CliError> print_queried_events(const KorvelClient& client,
                                                   const std::vector<nlohmann::json>& filters,
                                                   OutputFormat format, EventOrder order,
                                                   Output& out) {
    // A failed query returns before anything is written, so no half-finished list appears.
    auto answer = client.query_multi(filters);
    if (!answer) return std::unexpected(answer.error());
    print_answer_events(*answer, format, order, out);
    return {};
}

std::expected<void, CliError> print_query_answer(const KorvelClient& client,
                                                 const nlohmann::json& filter, Output& out) {
    auto body = client.query_multi({filter});
    if (!body) return std::unexpected(body.error());
    write_lossy(*body, out);
    out.write("\n");
    return {};
}

void write_lossy(std::string_view text, Output& out) {
    // Valid text goes out in one write, without being copied.
    if (nostr::is_valid_utf8(text)) return out.write(text);
    // A piece at a time: a body of invalid bytes grows threefold once
    // replaced, and is never held so.
    constexpr std::size_t kPiece = std::size_t{64} << 10;
    std::string piece;
    while (!text.empty()) {
        // A four-byte character starting at byte 65534 would be cut before its third byte at
        // 65536; the loop steps back twice, to 65534, and leaves it whole for the next piece.
        // Three steps are enough, since a UTF-8 character has at most three continuation bytes,
        // and take stays well above zero, so each round makes progress.
        std::size_t take = std::min(kPiece, text.size());
        // Never cut before a continuation byte: a sequence cut in two would
        // be replaced otherwise than whole.
        for (int back = 0; back < 3 && take < text.size() &&
                           (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80;
             ++back)
            --take;
        piece.clear();
        nostr::append_lossy_utf8(piece, text.substr(0, take));
        out.write(piece);
        text.remove_prefix(take);
    }
}

}  // namespace korvel::cli
