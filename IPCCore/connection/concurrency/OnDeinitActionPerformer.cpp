/*
 * Runs the action still set, if any, when the performer is destroyed.
 */
#include "IPCCore/connection/concurrency/OnDeinitActionPerformer.h"

#include <utility>

namespace IPCCore {

OnDeinitActionPerformer::~OnDeinitActionPerformer()
{
    if (auto action = std::exchange(m_action, nullptr))
        action();
}

} // namespace IPCCore
