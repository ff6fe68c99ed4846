#pragma once

// TimeoutError: a ready-made error for a task with a time-out (`withTimeout`)
// to fail with. Nothing in the library throws it; the IPC client passes its
// own error kinds instead.
//
// Its localized description is `errorDescription()`, "Task timed out before
// completion" unless another text is given; an error made with no text has
// the default description of its domain and code. Domain
// "IPCCore.Task.TimeoutError", code 1.
//
//     auto task = withTimeout(std::nullopt, 2.0, TimeoutError(), fetch);

#include "platform/foundation/Error.h"

#include <optional>
#include <string>
#include <string_view>

namespace IPCCore {

class TimeoutError : public platform::foundation::Error {
public:
    static constexpr std::string_view kDomain = "IPCCore.Task.TimeoutError";
    static constexpr std::int64_t kCode = 1;
    static constexpr std::string_view kDefaultDescription = "Task timed out before completion";

    TimeoutError();
    // Errors are immutable: a different text makes a different error.
    explicit TimeoutError(std::optional<std::string> errorDescription);

    // The text under `NSLocalizedDescriptionKey` of the stored user info.
    std::optional<std::string> errorDescription() const;
};

} // namespace IPCCore
