/*
 * Turns a file URL on this machine into its bytes, checking the host and path first, and reports
 * every failure as the same response error, with status 0, that a download gives.
 */
#include "ImageDownloader/detail/LocalFile.h"

#include "platform/foundation/RegularFile.h"

#include <algorithm>
#include <string>

namespace ImageDownloader::detail {

std::variant<QByteArray, RetrieveError> readLocalFile(const QUrl& url, std::int64_t maxBytes)
{
    const auto text = url.toString().toStdString();
    auto fail = [&](const std::string& message) {
        return RetrieveError::response(RetrieveError::Reason::urlSessionError, text, 0, message);
    };
    const auto host = url.host();
    // Fully decoded, so that "%20" in the URL becomes a space in the file name opened.
    const auto path = url.path(QUrl::FullyDecoded).toStdString();
    if ((!host.isEmpty() && host.compare("localhost", Qt::CaseInsensitive) != 0) || !path.starts_with('/'))
        return fail("not a file on this machine");

    try {
        auto bytes = platform::foundation::readRegularFile(
            path, static_cast<std::size_t>(std::max<std::int64_t>(maxBytes, 0))).bytes;
        return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    } catch (const platform::foundation::RegularFileError& error) {
        return fail(error.localizedDescription());
    }
}

} // namespace ImageDownloader::detail
