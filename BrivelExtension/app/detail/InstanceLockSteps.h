#pragma once

// InstanceLock::take with a step run each time a display's holder is found
// to have ended and the name is to be asked for again, for the tests of a
// holder that has just ended.

#include "BrivelExtension/app/InstanceLock.h"

#include <functional>

namespace BrivelExtension::detail {

struct InstanceLockSteps {
    // `whileHolderEnds(attempt)` runs after try `attempt` (from 1) of a
    // display found its holder ended, before the wait for the next try.
    static std::variant<std::unique_ptr<InstanceLock>, InstanceLock::Holder> take(
        const std::vector<DisplayName>& displays, const std::function<void(int attempt)>& whileHolderEnds);
};

} // namespace BrivelExtension::detail
