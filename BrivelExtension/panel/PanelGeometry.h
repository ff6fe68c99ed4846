#pragma once

// Where the panel's parts lie, from the layout constants: the panel's
// height for a number of rows, each row's frame, where the logo menu opens,
// and the panel's frame on a screen. Frames are in the panel's own
// coordinates, origin at its top-left corner, y downwards, in points; those
// on the screen have their origin at the top-left corner of the primary
// screen, y downwards.
//
//     auto height = PanelGeometry::panelHeight(rows.size()); // 55 + 80 per row, less the last gap
//     auto frame = PanelGeometry::fittedPanelFrame(place, height, *visibleAreaAt(place, areas));

#include "BrivelExtension/panel/PanelLayout.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>

namespace BrivelExtension::PanelGeometry {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

// Between the rows of the list; the list's inset from the panel's sides and
// bottom.
inline constexpr double rowSpacing = 4;
inline constexpr double listInset = 5;
inline constexpr double logoButtonSide = 34;
inline constexpr double closeButtonTrailingPadding = 10;
inline constexpr double iconLeadingPadding = 8;

constexpr double listHeight(std::size_t rows)
{
    return rows == 0 ? 0 : rows * PanelLayout::rowSize.height + (rows - 1) * rowSpacing;
}

constexpr double panelHeight(std::size_t rows)
{
    return PanelLayout::headerSize.height + listHeight(rows) + listInset;
}

constexpr Rect headerFrame()
{
    return { (PanelLayout::panelWidth - PanelLayout::headerSize.width) / 2, 0, PanelLayout::headerSize.width,
        PanelLayout::headerSize.height };
}

constexpr Rect listFrame(std::size_t rows)
{
    return { listInset, PanelLayout::headerSize.height, PanelLayout::panelWidth - 2 * listInset, listHeight(rows) };
}

// Row `index`, in the panel.
constexpr Rect rowFrame(std::size_t index)
{
    auto list = listFrame(index + 1);
    return { list.x, list.y + index * (PanelLayout::rowSize.height + rowSpacing), PanelLayout::rowSize.width,
        PanelLayout::rowSize.height };
}

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// The logo's 24 x 24 image in its 34 x 34 button, centred.
constexpr Rect logoImageFrame()
{
    return { (logoButtonSide - PanelLayout::logoImageSize.width) / 2,
        (logoButtonSide - PanelLayout::logoImageSize.height) / 2, PanelLayout::logoImageSize.width,
        PanelLayout::logoImageSize.height };
}

// The logo menu's top-left corner on the screen (y downwards) from the
// frame of the logo's image on the screen: left of and below its lower-left
// corner. The image, not the larger button around it, is what the offsets
// count from.
constexpr Point logoMenuLocation(Rect logoImageOnScreen)
{
    return { logoImageOnScreen.x - PanelLayout::logoMenuOffsetLeft,
        logoImageOnScreen.y + logoImageOnScreen.height + PanelLayout::logoMenuOffsetDown };
}

// Of the screens' visible areas (each screen without the desktop's bars and
// docks), the one the panel placed at `topLeft` belongs to: the one that
// holds the point, else the nearest to it; none without screens.
inline std::optional<Rect> visibleAreaAt(Point topLeft, std::span<const Rect> visibleAreas)
{
    std::optional<Rect> nearest;
    double nearestDistance = 0;
    for (const auto& area : visibleAreas) {
        const double dx = std::max({ area.x - topLeft.x, 0.0, topLeft.x - (area.x + area.width) });
        const double dy = std::max({ area.y - topLeft.y, 0.0, topLeft.y - (area.y + area.height) });
        const bool holds = topLeft.x >= area.x && topLeft.x < area.x + area.width && topLeft.y >= area.y
            && topLeft.y < area.y + area.height;
        if (holds)
            return area;
        const double distance = dx * dx + dy * dy;
        if (!nearest || distance < nearestDistance) {
            nearest = area;
            nearestDistance = distance;
        }
    }
    return nearest;
}

// The panel's frame on the screen for the place a host's frame rule gave
// its top-left corner and for its content's height, inside `visibleArea`
// (the panel is never partly off the screen, where its rows could be
// neither seen nor clicked):
// - where the content fits below the place, the place and the content's
//   height;
// - else the panel keeps its place and ends at the area's bottom, its list
//   scrolling; but it keeps at least its header and one row (or its whole
//   content, when that is less), and moves up for them;
// - it is never taller than the area, and moves inside the area's edges.
constexpr Rect fittedPanelFrame(Point place, double contentHeight, Rect visibleArea)
{
    const double bottom = visibleArea.y + visibleArea.height;
    const double right = visibleArea.x + visibleArea.width;
    const double top = std::max(place.y, visibleArea.y);
    const double smallest = std::min(contentHeight, panelHeight(1));
    double height = std::min(contentHeight, std::max(bottom - top, smallest));
    height = std::min(height, visibleArea.height);
    const double width = PanelLayout::panelWidth;
    return { std::max(std::min(place.x, right - width), visibleArea.x), std::min(top, bottom - height), width,
        height };
}

} // namespace BrivelExtension::PanelGeometry
