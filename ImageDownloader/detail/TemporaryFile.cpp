/*
 * Writes files into the temporary directory and keeps no state between calls: writeTemporaryFile
 * puts the bytes in a hidden, randomly named file, closes it and renames it over the target. Each
 * failure after the file is created removes it, and every failure throws a POSIX-domain Error
 * whose description ends with strerror's text.
 */
#include "ImageDownloader/detail/TemporaryFile.h"

#include "platform/foundation/Error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ImageDownloader::detail {

namespace {

[[noreturn]] void throwTemporaryFileError(const std::string& what, int error)
{
    throw platform::foundation::Error("NSPOSIXErrorDomain", error,
        { { std::string(platform::foundation::NSLocalizedDescriptionKey), what + ": " + std::strerror(error) } });
}

} // namespace

fs::path temporaryDirectory()
{
    const char* base = std::getenv("TMPDIR");
    fs::path directory = base && *base == '/' ? base : "/tmp";
    std::error_code error;
    // The error_code overload reports a failure as its value, which becomes the Error's code.
    fs::create_directories(directory, error);
    if (error)
        throwTemporaryFileError("cannot create " + directory.string(), error.value());
    return directory;
}

fs::path writeTemporaryFile(const std::string& name, const QByteArray& data)
{
    auto directory = temporaryDirectory();
    auto target = directory / name;
    // Seeded once per thread, so threads draw different names without sharing a generator.
    static thread_local std::mt19937_64 generator { std::random_device {}() };
    auto temporary = directory / (".brivel-image-" + std::to_string(generator()));
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throwTemporaryFileError("cannot create " + temporary.string(), errno);
    const char* bytes = data.constData();
    std::size_t left = static_cast<std::size_t>(data.size());
    // Short writes advance the pointer and loop; EINTR repeats the same write.
    while (left > 0) {
        auto written = ::write(fd, bytes, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throwTemporaryFileError("cannot write " + temporary.string(), error);
        }
        bytes += written;
        left -= static_cast<std::size_t>(written);
    }
    // close is checked because a write error may surface only then.
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throwTemporaryFileError("cannot write " + temporary.string(), error);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throwTemporaryFileError("cannot write " + target.string(), error);
    }
    return target;
}

} // namespace ImageDownloader::detail
