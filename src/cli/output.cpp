#include "cli/output.h"

namespace korvel::cli {

namespace {

void put(std::FILE* stream, std::string& buffer, std::string_view text) {
    if (stream == nullptr) {
        buffer.append(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

void Output::write(std::string_view text) {
    put(out_, out_buffer_, text);
}

void Output::line(std::string_view text) {
    put(out_, out_buffer_, text);
    put(out_, out_buffer_, "\n");
}

void Output::notice(std::string_view text) {
    put(err_, err_buffer_, text);
}

}  // namespace korvel::cli
