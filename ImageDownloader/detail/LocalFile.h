#pragma once

// Reads the file a file URL names, on the calling thread, without ever
// waiting on something that is not a regular file (readRegularFile: a FIFO,
// a device, a directory are refused at once). Bodies over `maxBytes` are
// refused, as a download's are; links are followed.
//
// Failures are the response error `urlSessionError`, as the network's are.

#include "ImageDownloader/RetrieveError.h"

#include <QByteArray>
#include <QUrl>

#include <cstdint>
#include <variant>

namespace ImageDownloader::detail {

// `url` is a file URL on this machine (no host, or "localhost").
std::variant<QByteArray, RetrieveError> readLocalFile(const QUrl& url, std::int64_t maxBytes);

} // namespace ImageDownloader::detail
