// Where a command's results go. Handlers write through an Output instead of
// std::cout, so a test can run a handler and read back exactly what it
// printed; the program itself writes to the process's stdout and stderr.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::cli {

class Output {
  public:
    // Told the errno of a write to standard output that failed.
    using WriteFailed = void (*)(int error);

    // Writes to the given streams (the process's standard output and error).
    // With `stop`, the first write to standard output that fails calls it
    // at once, as nobody reads what would follow: the program's own ends
    // the run there.
    Output(std::FILE* out, std::FILE* err, WriteFailed stop = nullptr)
        : out_(out), err_(err), stop_(stop) {}
    // Keeps everything in memory: out_text() and err_text() read it back.
    static Output capture() { return Output(nullptr, nullptr); }

    // Results, on standard output.
    void write(std::string_view text);
    // A result followed by a line feed.
    void line(std::string_view text);
    // Notices and confirmations for humans, on standard error.
    void notice(std::string_view text);

    const std::string& out_text() const { return out_buffer_; }
    const std::string& err_text() const { return err_buffer_; }

    // Pushes buffered results out; the error of the first write to standard
    // output that failed (errno), if one did.
    std::optional<int> flush_out();

  private:
    std::FILE* out_;
    std::FILE* err_;
    WriteFailed stop_;
    std::string out_buffer_;
    std::string err_buffer_;
    std::optional<int> out_error_;
};

}  // namespace korvel::cli
