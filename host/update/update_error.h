#pragma once

#include <QString>

#include <utility>
#include <variant>

namespace nalvek::update {

// What went wrong, so callers and tests can tell the failures apart without parsing texts.
enum class ErrorKind {
    MalformedKey,
    MalformedSignature,
    UnsupportedAlgorithm,
    KeyMismatch,
    BadSignature,
    BadTrustedComment,
    WrongVersion,
    BadRelease,
    Network,
    Download,
    Install,
    NothingPending,
};

struct UpdateError {
    ErrorKind kind;
    QString message;
};

// A value or the error that prevented it.
template <typename T>
class Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(UpdateError error) : state_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(state_); }
    const T& value() const { return std::get<T>(state_); }
    T& value() { return std::get<T>(state_); }
    const UpdateError& error() const { return std::get<UpdateError>(state_); }

private:
    std::variant<T, UpdateError> state_;
};

}  // namespace nalvek::update
