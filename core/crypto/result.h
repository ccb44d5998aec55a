/*
 * Fallible functions return either a value or an Error, and TRY and TRY_ASSIGN hand the error up
 * the call chain. The value types of caller and callee may differ, because the macros return only
 * the Error, which converts to the caller's Result. Test ok() before calling value() or error().
 */
#pragma once
// Errors travel by value: the core is built without exceptions.
#include <string>
#include <utility>
#include <variant>

namespace nalvek {

enum class ErrorKind { UnknownGroup, UnreadableMessage, DamagedState, CoreFailure };

struct Error {
  ErrorKind kind;
  std::string message;
};

inline Error unknown_group() { return {ErrorKind::UnknownGroup, "unknown chat group"}; }
inline Error unreadable_message() { return {ErrorKind::UnreadableMessage, "message could not be read"}; }
inline Error damaged_state() {
  return {ErrorKind::DamagedState, "saved state is damaged or from an unknown version"};
}
inline Error core_failure(std::string message) { return {ErrorKind::CoreFailure, std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // Moves the value out of an expiring Result, which types that cannot be copied need.
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }
  Error&& take_error() { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }
  Error&& take_error() { return std::move(error_); }

 private:
  // Present on success too, so failed_ alone tells whether the call failed.
  Error error_{ErrorKind::CoreFailure, {}};
  bool failed_ = false;
};

}  // namespace nalvek

#define NALVEK_CONCAT_INNER(a, b) a##b
#define NALVEK_CONCAT(a, b) NALVEK_CONCAT_INNER(a, b)

// TRY(expr): returns the error of a failed Result from the enclosing function.
#define TRY(expr)                                                       \
  do {                                                                  \
    auto&& nalvek_try_result = (expr);                                  \
    if (!nalvek_try_result.ok()) return nalvek_try_result.take_error(); \
  } while (0)

// TRY_ASSIGN(lhs, expr): binds the value of a successful Result, or returns its error.
#define TRY_ASSIGN(lhs, expr) TRY_ASSIGN_IMPL(NALVEK_CONCAT(nalvek_result_, __LINE__), lhs, expr)
// Expands to several statements without a block so that a variable declared in lhs stays in scope.
// It therefore cannot be the body of an unbraced if.
#define TRY_ASSIGN_IMPL(tmp, lhs, expr)   \
  auto tmp = (expr);                      \
  if (!tmp.ok()) return tmp.take_error(); \
  lhs = std::move(tmp).value()
