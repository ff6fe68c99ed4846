#pragma once

// ImageFormat: the format of encoded image bytes, told by their first bytes
// alone (never by a URL's suffix or a server's content type), and decoding
// under the library's limits.

#include "ImageDownloader/Size.h"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace ImageDownloader {

enum class ImageFormat { unknown, png, jpeg, gif };

ImageFormat detectImageFormat(const QByteArray& data);

// Bounds on outside input: a body larger than `maxBodyBytes` is refused while
// it downloads, an image of more than `maxPixels` before it is decoded. The
// downloads of one manager hold at most `maxBytesInFlight` together (their
// bodies while they arrive and until they are processed); past it, they wait.
struct ImageLimits {
    std::int64_t maxBodyBytes = 16 * 1024 * 1024;
    std::int64_t maxPixels = 4096 * 4096;
    std::int64_t maxBytesInFlight = 32 * 1024 * 1024;
};

struct DecodeFailure {
    enum class Kind { notAnImage, tooLarge } kind;
    std::string message;
};

// Reads only the header: the failure `decodeImage` would give for a format
// or size it refuses, or nothing when the bytes may be decoded.
std::optional<DecodeFailure> checkImageData(const QByteArray& data, const ImageLimits& limits);

// `source` shrunk to fit `box`, its shape kept (each side at least 1); a
// zero side of `box` is free. A source that fits already comes back as is:
// nothing is enlarged.
QSize fittedPixelSize(QSize source, QSize box);

// Decodes PNG, JPEG, GIF or BMP bytes (the first frame of an animation). With
// `fitPixels`, an image larger than it is decoded scaled down to fit
// (`fittedPixelSize`); a smaller one is decoded as is. The result has device
// pixel ratio `scale`.
std::variant<QImage, DecodeFailure> decodeImage(const QByteArray& data, const ImageLimits& limits,
    double scale = 1.0, std::optional<QSize> fitPixels = std::nullopt);

} // namespace ImageDownloader
