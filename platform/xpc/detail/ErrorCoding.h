#pragma once

// The wire form of an error: domain, code and user info, with every user-info
// value tagged by its kind. Only these travel, as with the platform's secure
// coding of error objects: a subclass arrives as a plain `foundation::Error`
// with the same domain, code and presented user info.
//
// Decoding validates everything: unknown tags, bad URLs, counts larger than
// the input and nesting deeper than `kMaximumErrorNesting` fail with
// `XPCErrorCode::protocolViolation`.

#include "platform/foundation/Error.h"
#include "platform/xpc/detail/ByteCoding.h"

namespace platform::xpc::detail {

// Lists, maps and nested errors together may nest this deep.
inline constexpr int kMaximumErrorNesting = 32;

void encodeError(const foundation::Error& error, ByteWriter& writer);
foundation::ErrorPointer decodeError(ByteReader& reader);

} // namespace platform::xpc::detail
