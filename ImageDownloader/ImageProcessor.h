#pragma once

// ImageProcessor: a step that turns downloaded bytes or a decoded image
// into the image that is cached and shown. Its identifier enters the cache
// key, so two processors that draw differently must never share one.
//
// `process` runs on the library's processing threads, several at once; an
// implementation keeps no mutable state. Returning nothing fails the load
// with a processing error.

#include "ImageDownloader/ImageFormat.h"
#include "ImageDownloader/Size.h"

#include <QByteArray>
#include <QImage>

#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace ImageDownloader {

// What a processor receives: the downloaded bytes or an image already decoded.
using ProcessItem = std::variant<QImage, QByteArray>;

struct ProcessingContext {
    double scaleFactor = 1.0; // pixels per point of the output
    ImageLimits limits;
};

class ImageProcessor {
public:
    virtual ~ImageProcessor() = default;
    virtual std::string identifier() const = 0;
    virtual std::optional<QImage> process(const ProcessItem& item, const ProcessingContext& context) const = 0;
};

// Decodes bytes at the context's scale; passes images through.
class DefaultImageProcessor final : public ImageProcessor {
public:
    static const std::shared_ptr<const DefaultImageProcessor>& shared();
    std::string identifier() const override { return {}; }
    std::optional<QImage> process(const ProcessItem& item, const ProcessingContext& context) const override;
};

// Shrinks to fit `size` points (at the context's scale), decoding bytes
// straight at the smaller size; never enlarges, so bounds of any finite size
// are fine: larger ones keep the image's own size. A zero side is free: the
// image is fitted to the other side alone. Gives nothing for a size that
// `boundsInPixels` refuses.
class DownsamplingImageProcessor final : public ImageProcessor {
public:
    explicit DownsamplingImageProcessor(Size size)
        : m_size(size)
    {
    }
    Size size() const { return m_size; }
    std::string identifier() const override;
    std::optional<QImage> process(const ProcessItem& item, const ProcessingContext& context) const override;

private:
    Size m_size;
};

// The pixels that `size` points ask for at the context's scale: each side
// rounded, at least 1 and at most the largest `int`, or 0 for a zero side,
// which the image's shape fills in. Nothing for a side that is not finite or
// is negative: such bounds fail the load in processing. Whether that many
// pixels may be made is the processor's to judge (see
// `exceedsPixelLimit`).
std::optional<QSize> boundsInPixels(Size size, const ProcessingContext& context);

// Whether an image of `pixels` (a zero side counted as 1) has more pixels
// than the context's limits allow.
bool exceedsPixelLimit(QSize pixels, const ProcessingContext& context);

// The key of a source processed by `processorIdentifier` (empty: the
// unprocessed image).
std::string cacheKey(const std::string& sourceKey, const std::string& processorIdentifier);

// Decodes bytes with the context's scale and limits; nothing when they are
// no image the library accepts.
std::optional<QImage> decodeForProcessing(const ProcessItem& item, const ProcessingContext& context);

} // namespace ImageDownloader
