#include "cli/output.h"

#include <cerrno>

namespace korvel::cli {

namespace {

// Appends to the stream, or to the buffer when there is none; the errno of
// a failed write.
std::optional<int> put(std::FILE* stream, std::string& buffer, std::string_view text) {
    if (stream == nullptr) {
        buffer.append(text);
        return std::nullopt;
    }
    if (std::fwrite(text.data(), 1, text.size(), stream) == text.size()) return std::nullopt;
    return errno;
}

}  // namespace

void Output::write(std::string_view text) {
    auto error = put(out_, out_buffer_, text);
    if (!error || out_error_) return;
    out_error_ = error;
    if (stop_ != nullptr) stop_(*error);
}

void Output::line(std::string_view text) {
    write(text);
    write("\n");
}

void Output::notice(std::string_view text) {
    put(err_, err_buffer_, text);
}

std::optional<int> Output::flush_out() {
    if (out_ != nullptr && std::fflush(out_) != 0 && !out_error_) out_error_ = errno;
    return out_error_;
}

}  // namespace korvel::cli
