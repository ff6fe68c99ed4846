#pragma once

// IPCTransferrableError: the form in which any error is sent back across a
// connection.
//
// It stores the domain, code and user info of the error it was made from,
// unchanged, and presents a cleaned copy on every read:
// - `userInfo()` drops every key whose first user-perceived character is "_"
//   (private keys) and passes each remaining value through
//   `transferrableUserInfoValue`, which turns nested errors into their
//   transferable form;
// - `underlyingErrors()` is the base error's list, each converted with
//   `makeTransferrableError`.
// The localized description is the stored one, so a peer reads the message
// the error was raised with.
//
// A server passes every error it answers with through
// `makeTransferrableError`; a cancelled task so becomes the `IPCError` kind
// `TaskCancelled`, which the client turns back into the cancellation error.
// An `IPCError` raised on a server reaches the client as an
// IPCTransferrableError of domain "IPCCore" with the kind's code:
// `isIPCErrorWithType` recognises it, `isIPCErrorWithCode` does not.
//
// Immutable; may be handed between threads freely. The computed properties
// make new values on each read.
//
//     } catch (...) {
//         reply(makeTransferrableError(std::current_exception()));
//     }

#include "platform/foundation/Error.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace IPCCore {

class IPCTransferrableError final : public platform::foundation::Error {
public:
    static constexpr std::string_view typeName = "IPCCore.IPCTransferrableError";

    // Stores all three unchanged. A transport rebuilds a received error with
    // it from the domain, code and user info that were sent.
    IPCTransferrableError(std::string domain, std::int64_t code, platform::foundation::UserInfo userInfo = {});

    platform::foundation::UserInfo userInfo() const override;
    std::vector<platform::foundation::ErrorPointer> underlyingErrors() const override;
};

// The error to send in place of `error`: the `IPCError` kind `TaskCancelled`
// (without underlying errors) for the cancellation error, else a new
// IPCTransferrableError with the error's domain, code and presented user
// info. An `IPCError` is converted as well. Never fails; any other exception
// is first bridged to its error form (`Error::from`; a null exception
// pointer is a bug in the caller and aborts).
platform::foundation::ErrorPointer makeTransferrableError(const platform::foundation::Error& error);
platform::foundation::ErrorPointer makeTransferrableError(const std::exception_ptr& exception);

// The value to present in place of one user-info value. A nested error is
// converted as `makeTransferrableError` converts it. Every other value of the
// closed user-info set is one the platform's secure coding carries (text,
// numbers, bytes, dates, URLs, and lists and maps of them) and is kept as it
// is; lists and maps are kept whole, their elements are not examined. Values
// that secure coding cannot carry, which the platform replaces by their
// description, cannot be stored in a `UserInfo` in the first place.
platform::foundation::UserInfoValue transferrableUserInfoValue(const platform::foundation::UserInfoValue& value);

} // namespace IPCCore
