/*
 * Turns YAML text into a tree of shared nodes by pulling libyaml events one at a time. The loop in
 * read_document hands each event to a TreeBuilder, which keeps a stack of the collections still
 * open and attaches every finished node to the one on top, or makes it the root. Sizes, byte
 * counts and heights add up on the way, so an alias can be checked against the limits before its
 * target is shared. Parser and EventGuard own libyaml's memory, which lets the loop return early
 * at any event.
 */
#include "persona/yaml_document.h"

#include <yaml.h>

#include <algorithm>
#include <map>

namespace korvel::persona::yaml {

namespace {

constexpr std::string_view kNoDocument = "EOF while parsing a value";
constexpr std::string_view kSecondDocument =
    "deserializing from YAML containing more than one document is not supported";

// libyaml counts lines and columns from 0 just as Mark does, so nothing is adjusted here;
// position_suffix adds the 1.
Mark mark_of(const yaml_mark_t& mark) {
    return Mark{mark.line, mark.column};
}

// The length is passed because a double-quoted scalar may contain a NUL byte through an escape,
// where a C string would end early.
std::string text_of(const yaml_char_t* value, std::size_t length) {
    return value == nullptr ? std::string()
                            : std::string(reinterpret_cast<const char*>(value), length);
}

std::optional<std::string> anchor_of(const yaml_char_t* anchor) {
    if (anchor == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(anchor));
}

// Owns one libyaml parser over a text.
class Parser {
  public:
    // libyaml keeps a pointer into `text` and does not copy it, so the text must outlive the
    // parser.
    explicit Parser(std::string_view text) {
        ok_ = yaml_parser_initialize(&parser_) != 0;
        if (!ok_) return;
        // The text is UTF-8; never guess another encoding from its first bytes.
        yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
    }
    ~Parser() {
        if (ok_) yaml_parser_delete(&parser_);
    }
    // libyaml's state holds owned buffers and a pointer to the parser itself, so a copy would free
    // them twice and read through the wrong object.
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    bool ok() const { return ok_; }

    // The next event, or the syntax error that stopped the parser.
    std::expected<void, Error> next(yaml_event_t& event) {
        if (yaml_parser_parse(&parser_, &event) != 0) return {};
        return std::unexpected(syntax_error());
    }

  private:
    // Positions are written into the message and the mark stays empty, so error_text does not
    // append a second one. Reader errors, such as invalid UTF-8, come with a byte offset instead
    // of a line and column.
    Error syntax_error() const {
        std::string problem =
            parser_.problem != nullptr ? parser_.problem : "unknown YAML reader error";
        if (parser_.error == YAML_READER_ERROR) {
            return Error{problem + " at byte " + std::to_string(parser_.problem_offset),
                         std::nullopt};
        }
        std::string message = problem + position_suffix(mark_of(parser_.problem_mark));
        if (parser_.context != nullptr) {
            message += std::string(", ") + parser_.context +
                       position_suffix(mark_of(parser_.context_mark));
        }
        return Error{message, std::nullopt};
    }

    yaml_parser_t parser_{};
    bool ok_ = false;
};

// Frees an event however its handling ends.
struct EventGuard {
    // Zeroed, the event has the type for "no event", for which the delete frees nothing; the guard
    // therefore also works when parsing fails.
    yaml_event_t event{};
    ~EventGuard() { yaml_event_delete(&event); }
};

// Assembles the tree from the events of one document.
class TreeBuilder {
  public:
    std::expected<void, Error> scalar(const yaml_event_t& event) {
        const auto& data = event.data.scalar;
        auto node = std::make_shared<Node>();
        node->kind = NodeKind::Scalar;
        node->mark = mark_of(event.start_mark);
        node->text = text_of(data.value, data.length);
        node->expanded_bytes = node->text.size();
        // `5` is plain, while `"5"` and `!!str 5` are not, the latter because of its tag.
        node->plain = data.style == YAML_PLAIN_SCALAR_STYLE && data.tag == nullptr;
        return complete(std::move(node), anchor_of(data.anchor));
    }

    std::expected<void, Error> open(const yaml_event_t& event, NodeKind kind) {
        Mark mark = mark_of(event.start_mark);
        // Tested before the push, so 128 collections may be open at once and the 129th fails.
        if (open_.size() >= kMaxDepth)
            return std::unexpected(Error{"recursion limit exceeded", mark});
        auto node = std::make_shared<Node>();
        node->kind = kind;
        node->mark = mark;
        const yaml_char_t* anchor = kind == NodeKind::Sequence ? event.data.sequence_start.anchor
                                                               : event.data.mapping_start.anchor;
        // The node joins its parent, and its anchor becomes known, only in close(). The parent
        // thus adds final totals, and `&a [*a]` fails with an unknown anchor, unless an earlier
        // `a` exists, instead of forming a cycle.
        open_.push_back(Open{std::move(node), anchor_of(anchor), nullptr});
        return {};
    }

    // Needs an open collection; libyaml guarantees it by pairing each end event with a start.
    std::expected<void, Error> close() {
        Open done = std::move(open_.back());
        open_.pop_back();
        return complete(std::move(done.node), std::move(done.anchor));
    }

    std::expected<void, Error> alias(const yaml_event_t& event) {
        Mark mark = mark_of(event.start_mark);
        std::string name(reinterpret_cast<const char*>(event.data.alias.anchor));
        auto found = anchors_.find(name);
        if (found == anchors_.end()) return std::unexpected(Error{"unknown anchor", mark});
        const NodePtr& target = found->second;
        // Every use counts the target's whole expanded tree, and the sums run over the entire
        // document. A sequence of 9 scalars has size 10, so 10000 aliases to it reach the limit of
        // 100000 and the next one fails.
        alias_nodes_ += target->expanded_size;
        alias_bytes_ += target->expanded_bytes;
        if (alias_nodes_ > kMaxAliasNodes || alias_bytes_ > kMaxAliasBytes) {
            return std::unexpected(Error{"repetition limit exceeded", mark});
        }
        // The extra 1 leaves room for a scalar inside the deepest collection, as in text without
        // aliases. With 128 open, an aliased scalar (height 1) gives 129 and passes; an aliased
        // `[x]` (height 2) gives 130 and fails.
        if (open_.size() + target->height > kMaxDepth + 1) {
            return std::unexpected(Error{"recursion limit exceeded", mark});
        }
        attach(target);
        return {};
    }

    NodePtr root() const { return root_; }

  private:
    struct Open {
        std::shared_ptr<Node> node;
        std::optional<std::string> anchor;
        NodePtr key;  // a mapping's key waiting for its value
    };

    std::expected<void, Error> complete(std::shared_ptr<Node> node,
                                        std::optional<std::string> anchor) {
        // From here on the node is const, since aliases may give it several parents whose totals
        // rely on it staying unchanged.
        NodePtr done = std::move(node);
        // A later anchor of the same name replaces the earlier one.
        if (anchor) anchors_[*anchor] = done;
        attach(done);
        return {};
    }

    void attach(const NodePtr& node) {
        if (open_.empty()) {
            root_ = node;
            return;
        }
        Open& parent = open_.back();
        // A sequence of `ab` and `cde` ends with size 3, 5 bytes and height 2.
        parent.node->expanded_size += node->expanded_size;
        parent.node->expanded_bytes += node->expanded_bytes;
        parent.node->height = std::max(parent.node->height, node->height + 1);
        if (parent.node->kind == NodeKind::Sequence) {
            parent.node->items.push_back(node);
        } else if (!parent.key) {
            // Mapping children arrive as key, value, key, value; an empty `key` means that the
            // next node is a key. Duplicate keys are kept as separate entries.
            parent.key = node;
        } else {
            parent.node->entries.emplace_back(std::move(parent.key), node);
            parent.key = nullptr;
        }
    }

    std::vector<Open> open_;
    std::map<std::string, NodePtr> anchors_;
    std::size_t alias_nodes_ = 0;
    std::size_t alias_bytes_ = 0;
    NodePtr root_;
};

}  // namespace

std::string position_suffix(const Mark& mark) {
    if (mark.line == 0 && mark.column == 0) return "";
    return " at line " + std::to_string(mark.line + 1) + " column " +
           std::to_string(mark.column + 1);
}

std::string error_text(const Error& error) {
    return error.mark ? error.message + position_suffix(*error.mark) : error.message;
}

std::expected<NodePtr, Error> read_document(std::string_view text) {
    Parser parser(text);
    if (!parser.ok()) return std::unexpected(Error{"cannot start the YAML reader", std::nullopt});
    TreeBuilder builder;
    bool document_seen = false;
    for (;;) {
        EventGuard guard;
        if (auto next = parser.next(guard.event); !next) return std::unexpected(next.error());
        const yaml_event_t& event = guard.event;
        std::expected<void, Error> step;
        switch (event.type) {
            case YAML_DOCUMENT_START_EVENT:
                if (document_seen) {
                    return std::unexpected(Error{std::string(kSecondDocument), std::nullopt});
                }
                document_seen = true;
                break;
            case YAML_SCALAR_EVENT:
                step = builder.scalar(event);
                break;
            case YAML_SEQUENCE_START_EVENT:
                step = builder.open(event, NodeKind::Sequence);
                break;
            case YAML_MAPPING_START_EVENT:
                step = builder.open(event, NodeKind::Mapping);
                break;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                step = builder.close();
                break;
            case YAML_ALIAS_EVENT:
                step = builder.alias(event);
                break;
            case YAML_STREAM_END_EVENT:
                // Empty or comment-only text ends here. A bare `---` does not, because libyaml
                // reports an empty scalar for it, which becomes the root.
                if (!document_seen || !builder.root()) {
                    return std::unexpected(Error{std::string(kNoDocument), std::nullopt});
                }
                return builder.root();
            default:
                // The stream start and document end events add nothing to the tree; `step` keeps
                // its default, which is success.
                break;
        }
        if (!step) return std::unexpected(step.error());
    }
}

}  // namespace korvel::persona::yaml
