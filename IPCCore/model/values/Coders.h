#pragma once

// Coders: the one place that makes the JSON encoder and decoder for
// everything that crosses a connection.
//
// Request and reply bodies, both envelopes, event data and the coded error
// kinds all call these factories, and get a new coder each time. The
// defaults are the plain coders (dates as seconds since 1 January 2001, data
// as Base64 text, URLs as their absolute text, non-finite numbers refused).
//
//     auto data = Coders::xpcEncoder().encode(request);
//     auto reply = Coders::xpcDecoder().decode<Reply>(data);
//
// The factories are plain process-wide variables without a lock: replace
// one only while no other thread codes through the library.

#include "platform/foundation/JSONDecoder.h"
#include "platform/foundation/JSONEncoder.h"

#include <functional>

namespace IPCCore {

struct Coders {
    Coders() = delete;

    static inline std::function<platform::foundation::JSONEncoder()> xpcEncoder
        = [] { return platform::foundation::JSONEncoder(); };
    static inline std::function<platform::foundation::JSONDecoder()> xpcDecoder
        = [] { return platform::foundation::JSONDecoder(); };
};

} // namespace IPCCore
