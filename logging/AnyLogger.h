// AnyLogger: what a destination sees of the logger that sends it a line.
#pragma once

#include "logging/Export.h"

#include <string>

namespace Tracewell {

class TRACEWELL_EXPORT AnyLogger {
public:
    virtual ~AnyLogger();

    // The logger's system name, e.g. "IPCCore.search-extension.xpc-client".
    virtual std::string const& system() const = 0;
};

} // namespace Tracewell
