#pragma once

// ClientInfo: what a client tells a server in its handshake, the names of
// every request domain it was created with (the two built-in ones included).
//
// JSON: {"registeredRequestDomains": [<names>]}, an array without duplicates
// in no fixed order; the key is required.

#include "platform/foundation/JSONCoding.h"

#include <set>
#include <string>
#include <string_view>
#include <tuple>

namespace IPCCore {

struct ClientInfo {
    static constexpr std::string_view typeName = "IPCCore.ClientInfo";

    std::set<std::string> registeredRequestDomains;

    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("registeredRequestDomains", &ClientInfo::registeredRequestDomains),
    };
};

} // namespace IPCCore
