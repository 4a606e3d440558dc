// A value that many records hold and none changes: pack-wide defaults handed
// to every persona, a YAML value that aliases stand for. It is built once
// and each holder keeps a handle to it, so a value repeated by reference
// costs its bytes once, however many records show it.
#pragma once

#include <memory>
#include <unordered_set>
#include <utility>

namespace korvel::persona {

template <class T>
class Shared {
  public:
    Shared() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): a plain value is a value held alone.
    Shared(T value) : value_(std::make_shared<const T>(std::move(value))) {}

    const T& operator*() const { return value_ ? *value_ : empty(); }
    const T* operator->() const { return &**this; }
    // NOLINTNEXTLINE(google-explicit-constructor): reads like the value it holds.
    operator const T&() const { return **this; }

    // Who holds the value: the same for every handle to one value.
    const void* identity() const { return value_.get(); }

    friend bool operator==(const Shared& a, const T& b) { return *a == b; }
    friend bool operator==(const Shared& a, const Shared& b) { return *a == *b; }

  private:
    static const T& empty() {
        static const T value{};
        return value;
    }

    std::shared_ptr<const T> value_;
};

// The values already counted, so that each shared one is counted once.
class Counted {
  public:
    // True the first time a value is met (a value held alone always is).
    template <class T>
    bool first(const Shared<T>& value) {
        return value.identity() == nullptr || seen_.insert(value.identity()).second;
    }

  private:
    std::unordered_set<const void*> seen_;
};

}  // namespace korvel::persona
