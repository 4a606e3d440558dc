/*
 * Turns an error's kind into its fixed sentence, splicing in `label` where the kind carries one.
 */
#include "doctext/result.h"

namespace korvel::doctext {

std::string ExtractError::message() const {
    switch (kind) {
        case Kind::UnsupportedFormat:
            return "unsupported or unrecognized document format";
        case Kind::RequiresModel:
            return std::string(label) +
                   " cannot be extracted locally; a document model is required";
        case Kind::Empty:
            return "document is empty";
        case Kind::TooLarge:
            return "document exceeds the extraction size limit";
        case Kind::ArchiveInvalid:
            return "document archive is malformed or exceeds zip limits";
        case Kind::InvalidUtf8:
            return "document contents are not valid UTF-8";
        case Kind::ParseFailed:
            return "document could not be parsed: " + std::string(label);
        case Kind::LibraryMissing:
            return std::string(label);
    }
    // Reached only when `kind` holds a value that is none of the enumerators. The switch has no
    // default, so a compiler can warn when a new kind is left without a message.
    return "document could not be parsed";
}

}  // namespace korvel::doctext
