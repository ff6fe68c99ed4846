#pragma once

// None: the reply of a request that has nothing to return (the handshake,
// the subscription update).
//
// A single value; all Nones are equal. It encodes as the JSON value false,
// and any JSON document decodes as None, reading nothing.
//
//     std::string json = Coders::xpcEncoder().encodeToString(None::none); // "false"
//     None reply = Coders::xpcDecoder().decode<None>("{}");              // None::none

#include "platform/foundation/JSONCoding.h"

#include <cstddef>
#include <functional>
#include <string_view>

namespace IPCCore {

enum class None { none };

} // namespace IPCCore

template<> struct platform::foundation::TypeName<IPCCore::None> {
    static std::string qualified() { return "IPCCore.None"; }
};

template<> struct platform::foundation::JSONCoding<IPCCore::None> {
    static void encode(JSONWriter& writer, IPCCore::None) { writer.writeBool(false); }
    static IPCCore::None decode(const JSONReader&) { return IPCCore::None::none; }
};
