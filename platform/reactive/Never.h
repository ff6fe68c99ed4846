#pragma once

// Never: the failure type of a stream that cannot fail. It has no values, so
// a `Completion<Never>` can only be "finished".

namespace platform::reactive {

struct Never {
    Never() = delete;
};

} // namespace platform::reactive
