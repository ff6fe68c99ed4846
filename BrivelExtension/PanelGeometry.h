#pragma once

// Where the panel's parts lie, from the layout constants: the panel's
// height for a number of rows, each row's frame, and where the logo menu
// opens. Frames are in the panel's own coordinates, origin at its top-left
// corner, y downwards, in points.
//
//     auto height = PanelGeometry::panelHeight(rows.size()); // 55 + 80 per row, less the last gap

#include "BrivelExtension/PanelLayout.h"

#include <cstddef>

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

} // namespace BrivelExtension::PanelGeometry
