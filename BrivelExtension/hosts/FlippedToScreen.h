#pragma once

// flippedToScreen: a point in the desktop's accessibility coordinates
// (origin at the top-left corner of the primary screen, y downwards) in the
// panel's screen coordinates (origin at the bottom-left corner of the primary
// screen, y upwards).
//
// The height used is that of the first screen in the list, the primary one,
// whichever screen the point lies on; with no screen it is 0, so the result
// is (x, -y).
//
//     CGPoint top = flippedToScreen(field.origin, workspace.screens()); // (x, H - y)

#include "platform/foundation/Geometry.h"

#include <span>

namespace BrivelExtension {

using platform::foundation::CGPoint;
using platform::foundation::CGRect;

inline CGPoint flippedToScreen(CGPoint point, std::span<const CGRect> screenFrames)
{
    const double height = screenFrames.empty() ? 0 : screenFrames.front().size.height;
    return CGPoint { point.x, height - point.y };
}

} // namespace BrivelExtension
