#include "platform/foundation/CancellationError.h"

namespace platform::foundation {

CancellationError::CancellationError()
    : Error(std::string(kDomain), kCode)
{
}

bool isCancellationError(const Error& error) { return dynamic_cast<const CancellationError*>(&error) != nullptr; }

bool isCancellationError(const std::exception_ptr& exception)
{
    if (!exception)
        return false;
    try {
        std::rethrow_exception(exception);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        // Anything else thrown is simply not a cancellation.
        return false;
    }
}

} // namespace platform::foundation
