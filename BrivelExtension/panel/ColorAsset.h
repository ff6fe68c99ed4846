#pragma once

// ColorAsset: one named colour of the program's resources, looked up on its
// first read and kept; and the six colours the panel draws with.
//
//     auto border = dynamicInversed15Black20WhiteAlphaColor().color().resolved(appearance);
//
// The shared constants are made once, on first use, and live until the
// process ends. A name the resources do not define reads as fully
// transparent in both appearances, so a missing colour draws nothing rather
// than failing. Safe from any thread; the views read it on the main thread.

#include "BrivelExtension/resources/DynamicColor.h"

#include <mutex>
#include <string>

namespace BrivelExtension {

class ResourceBundle;

class ColorAsset {
public:
    // A colour of `bundle`, which must outlive the asset; by default the
    // program's bundle.
    explicit ColorAsset(std::string name);
    ColorAsset(std::string name, const ResourceBundle& bundle);

    ColorAsset(const ColorAsset&) = delete;
    ColorAsset& operator=(const ColorAsset&) = delete;

    const std::string& name() const { return m_name; }
    const DynamicColor& color() const;

private:
    const std::string m_name;
    const ResourceBundle& m_bundle;
    mutable std::once_flag m_once;
    mutable DynamicColor m_color;
};

// The panel's background.
const ColorAsset& dynamicInversedMainBackgroundColor();
// The panel's 1-point border.
const ColorAsset& dynamicInversed15Black20WhiteAlphaColor();
// The background of the list of rows.
const ColorAsset& dynamicInversed3Black5WhiteAlphaColor();
// The hover highlight of a row and of the logo button.
const ColorAsset& dynamicInversed7Black10WhiteAlphaColor();
// The text of a row's second line.
const ColorAsset& dynamicInversed50AlphaColor();
// The tint of the close button's image.
const ColorAsset& dynamicInversed25AlphaColor();

} // namespace BrivelExtension
