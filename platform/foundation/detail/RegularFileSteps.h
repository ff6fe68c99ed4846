#pragma once

// readRegularFile with a step run between the look at what the path leads
// to and its open for reading, for the tests of a name swapped in between.

#include "platform/foundation/RegularFile.h"

#include <cstddef>
#include <filesystem>
#include <functional>

namespace platform::foundation::detail {

RegularFile readRegularFile(
    const std::filesystem::path& path, std::size_t maxBytes, const std::function<void()>& betweenLookAndOpen);

} // namespace platform::foundation::detail
