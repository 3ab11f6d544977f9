// Errors as values: an error is a message text, or nothing. Nothing in the
// program throws; every fallible operation returns one of these beside its
// result, and callers that pass it upwards either return it unchanged or
// put their own words in front with wrap().
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace support {

class Error {
  public:
    Error() = default;
    explicit Error(std::string message) : msg_(std::move(message)) {}

    // True when this holds an error.
    explicit operator bool() const { return msg_.has_value(); }
    bool ok() const { return !msg_.has_value(); }
    const std::string& message() const {
        static const std::string empty;
        return msg_ ? *msg_ : empty;
    }
    // "prefix" followed by this error's message, e.g. wrap("subscribe: ").
    Error wrap(std::string_view prefix) const { return Error(std::string(prefix) + message()); }

  private:
    std::optional<std::string> msg_;
};

// A value together with an error; exactly one of the two is meaningful.
template <class T>
struct Result {
    T value{};
    Error err;
    explicit operator bool() const { return err.ok(); }
};

}  // namespace support
