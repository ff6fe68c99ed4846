#pragma once

// How the image manager starts its threads, and what a load reports when
// it cannot begin. The system may have no thread to give (std::thread
// throws std::system_error then); a load must fail with an error that says
// so, not end the process. Tests pass a function that fails.

#include "ImageDownloader/RetrieveError.h"

#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace ImageDownloader::detail {

// Starts a thread named `name` (at most 15 characters) that runs `body`;
// throws std::system_error when it cannot.
using StartThread = std::function<std::thread(const char* name, std::function<void()> body)>;

std::thread startSystemThread(const char* name, std::function<void()> body);

// Why work could not begin.
struct CannotStart {
    enum class Kind {
        stopped, // its owner has stopped
        noResources, // what it needs (a thread, a libcurl handle) could not be made
    };
    Kind kind;
    std::string reason {}; // for `noResources`: what is missing, and the system's reason

    static CannotStart stopped() { return { Kind::stopped }; }
    static CannotStart noResources(std::string reason) { return { Kind::noResources, std::move(reason) }; }
};

// The error of a load that `refusal` kept from beginning: the request error
// `taskCancelled` once the manager has stopped; a session error that says
// that the download could not start when it lacked what it needs.
RetrieveError startError(const CannotStart& refusal, const std::string& url);

} // namespace ImageDownloader::detail
