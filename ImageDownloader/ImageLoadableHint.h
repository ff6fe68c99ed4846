#pragma once

// ImageLoadableHint: the hint of an icon request that selects special
// treatment. Hints compare by identity: only the three shared instances
// select anything, and a hint made anew (or combined as an option set) never
// is one of them, whatever its raw value.
//
//     auto hint = ImageLoadableHint::roundedIcon();   // the shared instance
//     hint == ImageLoadableHint::roundedIcon();       // true: same object
//     ImageLoadableHint::make(1) == hint;             // false
//
// Immutable; shared instances are made once, safely from any thread, and
// live for the process.

#include <cstdint>
#include <initializer_list>
#include <memory>

namespace ImageDownloader {

class ImageLoadableHint;
using HintRef = std::shared_ptr<const ImageLoadableHint>;

class ImageLoadableHint {
public:
    // A new hint; never identical to a shared instance.
    static HintRef make(std::int64_t rawValue);

    // Shared instances: raw values 0, 1, 2.
    static const HintRef& none();
    static const HintRef& roundedIcon();
    static const HintRef& noRAMCache();

    std::int64_t rawValue() const { return m_rawValue; }

    // Option-set operations over the raw value; each result is a new hint.
    static HintRef emptySet() { return make(0); }
    static HintRef setOf(std::initializer_list<HintRef> members);
    HintRef unionWith(const ImageLoadableHint& other) const { return make(m_rawValue | other.m_rawValue); }
    HintRef intersection(const ImageLoadableHint& other) const { return make(m_rawValue & other.m_rawValue); }
    HintRef symmetricDifference(const ImageLoadableHint& other) const { return make(m_rawValue ^ other.m_rawValue); }
    HintRef subtracting(const ImageLoadableHint& other) const { return make(m_rawValue & ~other.m_rawValue); }
    bool contains(const ImageLoadableHint& member) const { return (m_rawValue & member.m_rawValue) == member.m_rawValue; }

    explicit ImageLoadableHint(std::int64_t rawValue)
        : m_rawValue(rawValue)
    {
    }
    ImageLoadableHint(const ImageLoadableHint&) = delete;
    ImageLoadableHint& operator=(const ImageLoadableHint&) = delete;

private:
    const std::int64_t m_rawValue;
};

} // namespace ImageDownloader
