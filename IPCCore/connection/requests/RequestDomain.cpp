/*
 * Defines the abstract domain's virtual destructor out of line, as the default.
 */
#include "IPCCore/connection/requests/RequestDomain.h"

namespace IPCCore {

RequestDomain::~RequestDomain() = default;

} // namespace IPCCore
