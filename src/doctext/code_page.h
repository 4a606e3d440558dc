// Text in a Windows code page, as the older binary workbooks (BIFF5 and
// BIFF7, Excel 95) store every string: the workbook names its code page
// once, and each string is its bytes in it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace korvel::doctext {

class CodePage {
  public:
    // The code page a workbook names (1252 when it names none). One the
    // system cannot convert from is read as Latin-1, a byte a character,
    // which its ASCII half always is.
    explicit CodePage(std::uint16_t number);
    ~CodePage();
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    // Appends `bytes` as UTF-8; a byte that is no character of the code
    // page becomes U+FFFD.
    void append(std::string& out, std::string_view bytes) const;

  private:
    struct Converter;
    std::unique_ptr<Converter> converter_;  // null: Latin-1
};

}  // namespace korvel::doctext
