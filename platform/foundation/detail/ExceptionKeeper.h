#pragma once

#include <exception>

namespace platform::foundation {
class Error;
}

namespace platform::foundation::detail {

// The "deleter" of an ErrorPointer that points into a thrown exception
// object: it owns the exception pointer that keeps the object alive, and lets
// the exception be found again to rethrow it with its dynamic type. It lives
// in a named namespace so that its type identity holds across shared objects.
struct ExceptionKeeper {
    std::exception_ptr exception;
    void operator()(const Error*) const noexcept { }
};

} // namespace platform::foundation::detail
