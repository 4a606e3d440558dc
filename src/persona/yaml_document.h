// One YAML document read through libyaml's event parser into a tree that
// keeps what persona settings need and generic loaders drop: the text and
// style of every scalar as written and the position of every value.
//
// Aliases share the anchored node instead of copying it, and the reader
// bounds the nesting depth and both the nodes and the scalar bytes that
// aliases add when expanded, so a small text cannot stand for a huge tree,
// nor for a huge record once a reader copies what the aliases stand for.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::persona::yaml {

// Deepest nesting of sequences and mappings, aliases expanded.
inline constexpr std::size_t kMaxDepth = 128;
// Most nodes that all aliases of one document may add when expanded.
inline constexpr std::size_t kMaxAliasNodes = 100000;
// Most scalar bytes that all aliases of one document may add when
// expanded: as much again as a persona's frontmatter may hold.
inline constexpr std::size_t kMaxAliasBytes = 1048576;

// A position in the text, counted from 0.
struct Mark {
    std::size_t line = 0;
    std::size_t column = 0;
};

enum class NodeKind { Scalar, Sequence, Mapping };

struct Node;
using NodePtr = std::shared_ptr<const Node>;

struct Node {
    NodeKind kind = NodeKind::Scalar;
    Mark mark;
    // A scalar's value after YAML's quoting and folding rules.
    std::string text;
    // A plain scalar without a tag: only these are read as null, boolean or
    // number; quoted or tagged scalars are always text.
    bool plain = false;
    std::vector<NodePtr> items;                        // a sequence's items
    std::vector<std::pair<NodePtr, NodePtr>> entries;  // a mapping's entries, in order
    // Nodes of the tree below and including this one, aliases expanded.
    std::size_t expanded_size = 1;
    // Scalar bytes of the tree below and including this one, aliases expanded.
    std::size_t expanded_bytes = 0;
    // Levels of the tree below and including this one, aliases expanded.
    std::size_t height = 1;
};

struct Error {
    std::string message;
    std::optional<Mark> mark;
};

// " at line L column C" (counted from 1), or nothing for the very first
// character of the text, whose position says nothing.
std::string position_suffix(const Mark& mark);
// The error's message followed by its position.
std::string error_text(const Error& error);

// Reads `text` as exactly one YAML document. A text without a document,
// with a second document, with a syntax error or beyond the bounds above
// is an error.
std::expected<NodePtr, Error> read_document(std::string_view text);

}  // namespace korvel::persona::yaml
