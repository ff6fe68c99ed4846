#pragma once

// A frame's bytes from text, and its JSON object back, for the tests that
// check what goes over the wire.

#include "platform/foundation/Data.h"

#include <boost/json.hpp>

#include <string>
#include <string_view>

namespace IPCCore::testing {

inline platform::foundation::Data bytes(std::string_view text)
{
    return platform::foundation::Data(text.begin(), text.end());
}

inline boost::json::object jsonObject(const platform::foundation::Data& data)
{
    return boost::json::parse(std::string(data.begin(), data.end())).as_object();
}

} // namespace IPCCore::testing
