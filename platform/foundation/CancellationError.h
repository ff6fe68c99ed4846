#pragma once

// CancellationError: the standard error that cancelled work ends in.
//
// A cancelled task, sleep or wait throws it; code that converts errors for the
// wire recognises it by type (`isCancellationError`), never by text. Its error
// form is the one the platform gives its own cancellation error: domain
// "Swift.CancellationError", code 1, no user info, so its description is
// "The operation couldn’t be completed. (Swift.CancellationError error 1.)".
//
//     if (token.isCancelled()) throw CancellationError();

#include "platform/foundation/Error.h"

#include <exception>

namespace platform::foundation {

class CancellationError : public Error {
public:
    static constexpr std::string_view kDomain = "Swift.CancellationError";
    static constexpr std::int64_t kCode = 1;

    CancellationError();
};

bool isCancellationError(const Error&);
bool isCancellationError(const std::exception_ptr&);

} // namespace platform::foundation
