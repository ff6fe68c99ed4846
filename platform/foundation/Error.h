#pragma once

// Error: the base of every failure the system raises, the counterpart of the
// platform's error object (domain, code, user info).
//
// Failures are thrown as C++ exceptions derived from `Error` and travel
// between threads as `std::exception_ptr`. Where an error has to be kept as a
// value (inside user info, as an underlying error, in a reply) it is held as
// an `ErrorPointer`, which `Error::from` makes from any exception pointer
// without copying or slicing the thrown object.
//
// What it reproduces of the platform's error object:
// - the localized description is the user info's `NSLocalizedDescriptionKey`
//   text when present, else "The operation couldn’t be completed. (<domain>
//   error <code>.)";
// - `underlyingErrors()` reads `NSUnderlyingErrorKey` then
//   `NSMultipleUnderlyingErrorsKey`;
// - `debugDescription()` reads `Error Domain=<d> Code=<c> "<description>"
//   UserInfo={...}`.
// What it does not: localization, recovery suggestions, secure coding.
//
// Errors are immutable after construction; every accessor may be called from
// any thread. Subclasses may present a different user info, description or
// list of underlying errors by overriding the virtual accessors, and may keep
// typed state beside the base's; the base's domain, code and user info still
// describe the error fully, since that is all that crosses a connection.
//
//     try {
//         throw Error("com.example", 7, {{std::string(NSLocalizedDescriptionKey), "Disk full"}});
//     } catch (...) {
//         ErrorPointer error = Error::from(std::current_exception());
//         log(error->localizedDescription()); // "Disk full"
//     }

#include "platform/foundation/UserInfo.h"

#include <concepts>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {

inline constexpr std::string_view NSLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr std::string_view NSUnderlyingErrorKey = "NSUnderlyingError";
inline constexpr std::string_view NSMultipleUnderlyingErrorsKey = "NSMultipleUnderlyingErrorsKey";

// Domain of errors bridged from exceptions that do not derive from `Error`.
// Code 1: a `std::exception` (its `what()` becomes the description); code 2:
// anything else that was thrown.
inline constexpr std::string_view kForeignExceptionDomain = "CppException";

class Error : public std::exception {
public:
    Error(std::string domain, std::int64_t code, UserInfo userInfo = {});
    // Copies and moves make a new error with the same domain, code and user
    // info. Errors are immutable, so there is no assignment.
    Error(const Error&);
    Error(Error&&) noexcept;
    Error& operator=(const Error&) = delete;
    Error& operator=(Error&&) = delete;
    ~Error() override;

    const std::string& domain() const noexcept { return m_domain; }
    std::int64_t code() const noexcept { return m_code; }

    // The user info as stored at construction, untouched by overrides.
    const UserInfo& storedUserInfo() const noexcept { return m_userInfo; }
    // The user info this error presents; the stored one unless a subclass
    // filters it.
    virtual UserInfo userInfo() const;

    virtual std::string localizedDescription() const;
    virtual std::vector<ErrorPointer> underlyingErrors() const;
    virtual std::string debugDescription() const;

    // The localized description; the text is computed once and lives as long
    // as the error.
    const char* what() const noexcept override;

    // Bridges whatever an exception pointer holds into an error value. An
    // `Error` (of any subclass) is shared as thrown, keeping its dynamic type;
    // any other exception becomes an error of `kForeignExceptionDomain`.
    // A null pointer is a bug in the caller and aborts.
    static ErrorPointer from(std::exception_ptr exception);
    // `from(std::current_exception())`; call only inside a catch block.
    static ErrorPointer current();

    // Shares a new error value; rethrowing it later keeps its dynamic type.
    template<std::derived_from<Error> E>
    static ErrorPointer make(E error)
    {
        return from(std::make_exception_ptr(std::move(error)));
    }

    // An exception pointer that throws this error with its dynamic type. For
    // an error shared by `from` or `make` it is the original exception; an
    // error made otherwise is thrown as a copy of its `Error` part.
    static std::exception_ptr exceptionPointer(const ErrorPointer& error);
    [[noreturn]] static void raise(const ErrorPointer& error);

private:
    std::string m_domain;
    std::int64_t m_code;
    UserInfo m_userInfo;

    // `what()` must return a pointer that stays valid, so the description is
    // computed on first use and kept.
    mutable std::once_flag m_whatOnce;
    mutable std::string m_what;
    mutable bool m_whatFailed = false;
};

// The platform's default description, "The operation couldn’t be completed.
// (<domain> error <code>.)".
std::string defaultErrorDescription(std::string_view domain, std::int64_t code);

} // namespace platform::foundation
