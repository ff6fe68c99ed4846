#pragma once

// Reads the file a file URL names, on the calling thread, without ever
// waiting on something that is not a regular file: the file is opened
// non-blocking (opening a FIFO would wait for a writer for good, reading a
// device might never end) and its type is checked on the open descriptor,
// so a name swapped after the check changes nothing. Bodies over `maxBytes`
// are refused, as a download's are.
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
