// Errors as values. An Error carries its own message and, when it wraps
// another error, that cause; text() reads "context: cause".
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace norvane {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // A new error whose text is "context: " followed by the cause's text; the
  // cause stays attached.
  static Error wrap(std::string context, Error cause) {
    Error e(std::move(context));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  // This error's own message, without its cause.
  const std::string& message() const { return message_; }
  // The wrapped cause, or null.
  const Error* cause() const { return cause_.get(); }
  // The whole text: own message, then ": " and the cause's text for each
  // wrapped cause.
  std::string text() const {
    if (!cause_) return message_;
    return message_ + ": " + cause_->text();
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

inline std::unexpected<Error> failWrap(std::string context, Error cause) {
  return std::unexpected<Error>(Error::wrap(std::move(context), std::move(cause)));
}

}  // namespace norvane

// Early return of a failed Status/Result from the enclosing function.
#define NORVANE_RETURN_IF_ERROR(expr)                          \
  do {                                                         \
    auto norvane_status_ = (expr);                             \
    if (!norvane_status_) return std::unexpected(std::move(norvane_status_.error())); \
  } while (0)
