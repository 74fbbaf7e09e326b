// Errors as values. Every operation that can fail returns Status or Result<T>;
// an Error carries the message shown to the user or written to a log. A caller
// that adds context does it once: wrap("download failed: ", err).
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace nolt {

struct Error {
    std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

// An error result with the given message, usable for any Result<T> or Status.
inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}

// The same error with `context` put in front of its message.
inline std::unexpected<Error> wrap(const std::string& context, const Error& inner) {
    return std::unexpected(Error{context + inner.message});
}

inline Status ok() { return {}; }

}  // namespace nolt
