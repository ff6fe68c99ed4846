/*
 * Builds the form an error takes when a server sends it back. The class keeps what it was built
 * from and rebuilds its user info and underlying errors on each read. Any nested error passes
 * through makeTransferrableError again, so conversion reaches every error value met along the way.
 */
#include "IPCCore/model/errors/IPCTransferrableError.h"

#include "IPCCore/model/errors/IPCError.h"

#include "platform/foundation/CancellationError.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace IPCCore {

using platform::foundation::Error;
using platform::foundation::ErrorPointer;
using platform::foundation::UserInfo;
using platform::foundation::UserInfoValue;

namespace {

// Whether the key's first user-perceived character is "_". An underscore
// followed by a combining mark (or anything else that extends a grapheme
// cluster) is a different character, so such a key is kept.
bool isPrivateKey(std::string_view key)
{
    if (key.empty() || key.front() != '_')
        return false;
    if (key.size() == 1)
        return true;
    std::int32_t offset = 1;
    UChar32 next;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(key.data()), offset, static_cast<std::int32_t>(key.size()), next);
    if (next < 0)
        return true;
    switch (u_getIntPropertyValue(next, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
    case U_GCB_EXTEND:
    case U_GCB_ZWJ:
    case U_GCB_SPACING_MARK:
        return false;
    default:
        return true;
    }
}

} // namespace

IPCTransferrableError::IPCTransferrableError(std::string domain, std::int64_t code, UserInfo userInfo)
    : Error(std::move(domain), code, std::move(userInfo))
{
}

UserInfo IPCTransferrableError::userInfo() const
{
    UserInfo presented;
    for (const auto& [key, value] : storedUserInfo()) {
        if (!isPrivateKey(key))
            presented.emplace_hint(presented.end(), key, transferrableUserInfoValue(value));
    }
    return presented;
}

std::vector<ErrorPointer> IPCTransferrableError::underlyingErrors() const
{
    auto errors = Error::underlyingErrors();
    for (auto& error : errors)
        error = makeTransferrableError(*error);
    return errors;
}

ErrorPointer makeTransferrableError(const Error& error)
{
    // Checked first, so a cancellation never reaches the peer under its own domain and code.
    if (platform::foundation::isCancellationError(error))
        return Error::make(IPCError::taskCancelled());
    // error.userInfo() is already the presented form, so converting an IPCTransferrableError a
    // second time drops nothing more and changes nothing visible.
    return Error::make(IPCTransferrableError(error.domain(), error.code(), error.userInfo()));
}

ErrorPointer makeTransferrableError(const std::exception_ptr& exception)
{
    return makeTransferrableError(*Error::from(exception));
}

UserInfoValue transferrableUserInfoValue(const UserInfoValue& value)
{
    if (auto* error = value.getIf<ErrorPointer>())
        return makeTransferrableError(**error);
    return value;
}

} // namespace IPCCore
