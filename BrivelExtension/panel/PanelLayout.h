#pragma once

// The fixed numbers of the panel's layout, shared by its views, and the
// names of its two images in the program's resources. Lengths are in points;
// fonts are the system font in its default design.
//
//     row->setFixedSize(PanelLayout::rowSize.width, PanelLayout::rowSize.height);

#include <string_view>

namespace BrivelExtension {

struct LayoutSize {
    double width = 0;
    double height = 0;
};

enum class FontWeight { regular, medium };

struct FontStyle {
    double size = 0;
    FontWeight weight = FontWeight::regular;
};

namespace PanelLayout {

// Request bounds and frame of a row's icon.
inline constexpr LayoutSize iconSize { 60, 60 };
inline constexpr FontStyle rowTitleFont { 14, FontWeight::medium };
inline constexpr FontStyle rowSubtitleFont { 13, FontWeight::medium };
inline constexpr double rowHighlightCornerRadius = 15;
inline constexpr LayoutSize rowSize { 310, 76 };
inline constexpr double listCornerRadius = 15;
// Also the corner radius of the panel's window.
inline constexpr double panelCornerRadius = 20;
inline constexpr double panelWidth = 320;
inline constexpr FontStyle headerTitleFont { 14, FontWeight::regular };
inline constexpr LayoutSize headerSize { 310, 50 };
inline constexpr LayoutSize closeButtonImageSize { 16, 16 };
inline constexpr LayoutSize logoImageSize { 24, 24 };
inline constexpr double logoMenuMinimumWidth = 200;
// The logo menu opens this far left of and below the logo button.
inline constexpr double logoMenuOffsetLeft = 75;
inline constexpr double logoMenuOffsetDown = 10;

// Images, as "<name>.png" in the program's resources. The close button's is
// a template: only its alpha counts, tinted with dynamicInversed25AlphaColor.
inline constexpr std::string_view logoImageName = "BrivelLogo";
inline constexpr std::string_view closeButtonImageName = "CloseButton";

} // namespace PanelLayout

} // namespace BrivelExtension
