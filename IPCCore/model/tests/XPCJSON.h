// The XPC coders' JSON of a type-erased value, for the tests that compare
// values with their wire form.
#pragma once

#include "IPCCore/model/values/AnyCodable.h"
#include "IPCCore/model/values/Coders.h"

#include <string>
#include <string_view>

namespace IPCCore::tests {

inline std::string encode(const AnyCodable& value)
{
    return Coders::xpcEncoder().encodeToString(value);
}

inline AnyCodable decode(std::string_view json)
{
    return Coders::xpcDecoder().decode<AnyCodable>(json);
}

} // namespace IPCCore::tests
