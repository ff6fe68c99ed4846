#include "ImageDownloader/ImageLoadableHint.h"

namespace ImageDownloader {

HintRef ImageLoadableHint::make(std::int64_t rawValue)
{
    return std::make_shared<const ImageLoadableHint>(rawValue);
}

// Function-local statics: created once, thread-safe, never destroyed before
// the last load that might compare against them.
const HintRef& ImageLoadableHint::none()
{
    static const HintRef* instance = new HintRef(make(0));
    return *instance;
}

const HintRef& ImageLoadableHint::roundedIcon()
{
    static const HintRef* instance = new HintRef(make(1));
    return *instance;
}

const HintRef& ImageLoadableHint::noRAMCache()
{
    static const HintRef* instance = new HintRef(make(2));
    return *instance;
}

HintRef ImageLoadableHint::setOf(std::initializer_list<HintRef> members)
{
    std::int64_t raw = 0;
    for (const auto& member : members)
        raw |= member->rawValue();
    return make(raw);
}

} // namespace ImageDownloader
