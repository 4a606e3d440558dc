#include "client/event_strings.h"

#include <nlohmann/json.hpp>

#include "nostr/json.h"

namespace korvel {

namespace {

// The chosen members one level down; a value of another type, or nested,
// clears the member it belongs to.
class StringReader final : public nostr::JsonWalker {
  public:
    StringReader(const std::string_view* names, std::optional<std::string>* values,
                 std::size_t count)
        : names_(names), values_(values), count_(count) {}

    bool null() override { return other(); }
    bool boolean(bool) override { return other(); }
    bool number_integer(number_integer_t) override { return other(); }
    bool number_unsigned(number_unsigned_t) override { return other(); }
    bool number_float(number_float_t, const string_t&) override { return other(); }
    bool string(string_t& text) override {
        if (depth_ == 1 && member_ < count_) values_[member_] = std::move(text);
        return true;
    }
    bool binary(binary_t&) override { return other(); }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return open(); }
    bool key(string_t& name) override {
        if (depth_ != 1) return true;
        member_ = count_;
        for (std::size_t i = 0; i < count_; ++i) {
            if (names_[i] == name) member_ = i;
        }
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }

  private:
    bool other() {
        if (depth_ == 1 && member_ < count_) values_[member_].reset();
        return true;
    }
    bool open() {
        other();
        ++depth_;
        return true;
    }

    const std::string_view* names_;
    std::optional<std::string>* values_;
    std::size_t count_;
    std::size_t depth_ = 0;
    std::size_t member_ = SIZE_MAX;
};

// One integer member one level down.
class IntegerReader final : public nostr::JsonWalker {
  public:
    explicit IntegerReader(std::string_view name) : name_(name) {}

    bool null() override { return other(); }
    bool boolean(bool) override { return other(); }
    bool number_integer(number_integer_t number) override {
        if (depth_ == 1 && chosen_) value_ = number;
        return true;
    }
    bool number_unsigned(number_unsigned_t number) override {
        if (depth_ != 1 || !chosen_) return true;
        if (number <= static_cast<number_unsigned_t>(INT64_MAX)) {
            value_ = static_cast<std::int64_t>(number);
        } else {
            value_.reset();
        }
        return true;
    }
    bool number_float(number_float_t, const string_t&) override { return other(); }
    bool string(string_t&) override { return other(); }
    bool binary(binary_t&) override { return other(); }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return open(); }
    bool key(string_t& name) override {
        if (depth_ == 1) chosen_ = name == name_;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }

    std::optional<std::int64_t> value() const { return value_; }

  private:
    bool other() {
        if (depth_ == 1 && chosen_) value_.reset();
        return true;
    }
    bool open() {
        other();
        ++depth_;
        return true;
    }

    std::string_view name_;
    std::size_t depth_ = 0;
    bool chosen_ = false;
    std::optional<std::int64_t> value_;
};

template <typename Walker>
void walk(std::string_view text, Walker& walker) {
    try {
        (void)nostr::walk_json(text, walker);
    } catch (const nlohmann::json::exception&) {
        // The text was read whole before: nothing of it is left to refuse.
    }
}

}  // namespace

std::optional<std::int64_t> read_event_integer(std::string_view text, std::string_view name) {
    IntegerReader reader(name);
    walk(text, reader);
    return reader.value();
}

void read_event_strings(std::string_view text, const std::string_view* names,
                        std::optional<std::string>* values, std::size_t count) {
    StringReader reader(names, values, count);
    walk(text, reader);
}

}  // namespace korvel
