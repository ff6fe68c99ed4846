#pragma once

// CachedImage: a decoded image as a cache hands it back, with the encoded
// bytes it came from where the cache keeps those (the bytes of an
// unprocessed image as they were delivered); empty bytes otherwise.

#include <QByteArray>
#include <QImage>

namespace ImageDownloader {

struct CachedImage {
    QImage image;
    QByteArray data;
};

} // namespace ImageDownloader
