/*
 * Defines the virtual destructor of `RequestDomain` out of line.
 */
#include "IPCCore/connection/RequestDomain.h"

namespace IPCCore {

RequestDomain::~RequestDomain() = default;

} // namespace IPCCore
