// Errors as values. Every operation that can fail returns Status or Result<T>;
// an Error carries the message shown to the user or written to a log, and a
// code for the few failures a caller acts on. A caller that adds context does
// it once: wrap("download failed: ", err), which keeps the code.
//
// Status and Result are must-check: the compiler warns when one is dropped.
// A result that is ignored on purpose (best-effort cleanup, say) is cast to
// void with the reason next to it.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace nolt {

// Why an operation failed, as far as a caller needs to tell. The file-system
// services set it from the system's error; everything else leaves it Other.
enum class ErrorCode {
    Other,
    NotFound,       // the path, or a folder on its way, does not exist
    AlreadyExists,  // the name is taken (by a file or a folder)
    InUse,          // another program holds the file open without sharing it
};

struct Error {
    std::string message;
    ErrorCode code = ErrorCode::Other;
};

// std::expected with the error type fixed, under a name that can carry
// [[nodiscard]] (an alias cannot). It adds nothing else: everything of
// std::expected works on it, and a plain std::expected<T, Error> converts to
// it and back.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
    using Base = std::expected<T, Error>;

public:
    using Base::Base;
    using Base::operator=;
    Result() = default;
    Result(Base base) : Base(std::move(base)) {}
};

using Status = Result<void>;

// An error result with the given message, usable for any Result<T> or Status.
[[nodiscard]] inline std::unexpected<Error> fail(std::string message, ErrorCode code = ErrorCode::Other) {
    return std::unexpected(Error{std::move(message), code});
}

// The same error (and code) with `context` put in front of its message.
[[nodiscard]] inline std::unexpected<Error> wrap(const std::string& context, const Error& inner) {
    return std::unexpected(Error{context + inner.message, inner.code});
}

inline Status ok() { return {}; }

}  // namespace nolt
