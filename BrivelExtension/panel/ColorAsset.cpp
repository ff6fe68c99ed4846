#include "BrivelExtension/panel/ColorAsset.h"

#include "BrivelExtension/resources/ResourceBundle.h"

#include <utility>

namespace BrivelExtension {

ColorAsset::ColorAsset(std::string name)
    : ColorAsset(std::move(name), ResourceBundle::main())
{
}

ColorAsset::ColorAsset(std::string name, const ResourceBundle& bundle)
    : m_name(std::move(name))
    , m_bundle(bundle)
{
}

const DynamicColor& ColorAsset::color() const
{
    std::call_once(m_once, [this] { m_color = m_bundle.color(m_name).value_or(DynamicColor {}); });
    return m_color;
}

#define BRIVEL_COLOR_ASSET(function)                  \
    const ColorAsset& function()                      \
    {                                                 \
        static const ColorAsset asset(#function);     \
        return asset;                                 \
    }

BRIVEL_COLOR_ASSET(dynamicInversedMainBackgroundColor)
BRIVEL_COLOR_ASSET(dynamicInversed15Black20WhiteAlphaColor)
BRIVEL_COLOR_ASSET(dynamicInversed3Black5WhiteAlphaColor)
BRIVEL_COLOR_ASSET(dynamicInversed7Black10WhiteAlphaColor)
BRIVEL_COLOR_ASSET(dynamicInversed50AlphaColor)
BRIVEL_COLOR_ASSET(dynamicInversed25AlphaColor)

#undef BRIVEL_COLOR_ASSET

} // namespace BrivelExtension
