#include "ImageDownloader/detail/LocalFile.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ImageDownloader::detail {

namespace {

std::string systemMessage()
{
    return std::error_code(errno, std::generic_category()).message();
}

// Reads `fd` whole when it is a regular file of at most `maxBytes`; else
// the reason it is refused.
std::variant<QByteArray, std::string> readRegularFile(int fd, std::int64_t maxBytes)
{
    const std::string tooLarge = "file larger than " + std::to_string(maxBytes) + " bytes";
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return systemMessage();
    if (!S_ISREG(status.st_mode))
        return std::string("not a regular file");
    if (status.st_size > maxBytes)
        return tooLarge;

    // The size may change while it is read: read up to one byte past the cap.
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(status.st_size) + 1);
    qsizetype done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (done > maxBytes)
                return tooLarge;
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, static_cast<qsizetype>(maxBytes) + 1));
        }
        auto got = ::read(fd, bytes.data() + done, static_cast<std::size_t>(bytes.size() - done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return systemMessage();
        }
        if (got == 0)
            break;
        done += got;
    }
    if (done > maxBytes)
        return tooLarge;
    bytes.resize(done);
    return bytes;
}

} // namespace

std::variant<QByteArray, RetrieveError> readLocalFile(const QUrl& url, std::int64_t maxBytes)
{
    const auto text = url.toString().toStdString();
    auto fail = [&](const std::string& message) {
        return RetrieveError::response(RetrieveError::Reason::urlSessionError, text, 0, message);
    };
    const auto host = url.host();
    const auto path = url.path(QUrl::FullyDecoded).toStdString();
    if ((!host.isEmpty() && host.compare("localhost", Qt::CaseInsensitive) != 0) || !path.starts_with('/'))
        return fail("not a file on this machine");

    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return fail(systemMessage());
    auto outcome = readRegularFile(fd, maxBytes);
    ::close(fd);
    if (auto* reason = std::get_if<std::string>(&outcome))
        return fail(*reason);
    return std::get<QByteArray>(std::move(outcome));
}

} // namespace ImageDownloader::detail
