#pragma once

// Screen: one display of the desktop.
//
// Frames are in the desktop's coordinates: origin at the top-left corner of
// the primary screen, y growing downwards, in points; the scale is how many
// pixels a point has.

#include "platform/foundation/Geometry.h"

namespace platform::workspace {

struct Screen {
    foundation::CGRect frame;
    // The frame without the desktop's panels and docks.
    foundation::CGRect visibleFrame;
    double backingScaleFactor = 1.0;

    bool operator==(const Screen&) const = default;
};

} // namespace platform::workspace
