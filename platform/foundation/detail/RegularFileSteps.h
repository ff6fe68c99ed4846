#pragma once

// readRegularFile with a step run between each look at the path and its
// open, for the tests of a name swapped in between.

#include "platform/foundation/RegularFile.h"

#include <cstddef>
#include <filesystem>
#include <functional>

namespace platform::foundation::detail {

RegularFile readRegularFile(
    const std::filesystem::path& path, std::size_t maxBytes, const std::function<void()>& betweenLookAndOpen);

} // namespace platform::foundation::detail
