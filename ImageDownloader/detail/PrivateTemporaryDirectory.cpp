/*
 * Keeps one private directory per process, its path cached under a mutex and checked again on
 * every use: path and write both go through pathLocked, which makes a new directory whenever the
 * cached one is gone, is not a plain directory, or belongs to another user. write fills a hidden,
 * randomly named file and renames it over the target; each failure throws a POSIX-domain Error
 * carrying strerror's text.
 */
#include "ImageDownloader/detail/PrivateTemporaryDirectory.h"

#include "platform/foundation/Error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ImageDownloader::detail {

namespace {

[[noreturn]] void throwPOSIX(const std::string& what, int error)
{
    throw platform::foundation::Error("NSPOSIXErrorDomain", error,
        { { std::string(platform::foundation::NSLocalizedDescriptionKey), what + ": " + std::strerror(error) } });
}

} // namespace

PrivateTemporaryDirectory& PrivateTemporaryDirectory::shared()
{
    // Destroyed at normal exit, which removes the directory.
    static PrivateTemporaryDirectory directory;
    return directory;
}

PrivateTemporaryDirectory::~PrivateTemporaryDirectory()
{
    std::lock_guard lock(m_mutex);
    // An empty path means no directory was ever made; the error_code overload keeps the destructor
    // from throwing.
    if (!m_path.empty()) {
        std::error_code error;
        fs::remove_all(m_path, error);
    }
}

fs::path PrivateTemporaryDirectory::pathLocked()
{
    struct stat status {};
    // lstat does not follow links, so a symlink put in place of the directory fails S_ISDIR and a
    // new directory is made.
    if (!m_path.empty() && ::lstat(m_path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid())
        return m_path;
    const char* base = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is ignored: TMPDIR=tmp gives /tmp/brivel-images-XXXXXX.
    std::string pattern = std::string(base && *base == '/' ? base : "/tmp") + "/brivel-images-XXXXXX";
    if (!::mkdtemp(pattern.data())) // mode 0700, a name nobody could predict
        throwPOSIX("cannot create a temporary directory", errno);
    m_path = pattern;
    return m_path;
}

fs::path PrivateTemporaryDirectory::path()
{
    std::lock_guard lock(m_mutex);
    return pathLocked();
}

fs::path PrivateTemporaryDirectory::write(const std::string& name, const QByteArray& data)
{
    std::lock_guard lock(m_mutex);
    auto directory = pathLocked();
    auto target = directory / name;
    static thread_local std::mt19937_64 generator { std::random_device {}() };
    auto temporary = directory / (".write-" + std::to_string(generator()));
    // O_EXCL with O_NOFOLLOW fails on any file or link already at the random name; such a
    // collision throws instead of retrying.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throwPOSIX("cannot create " + temporary.string(), errno);
    const char* bytes = data.constData();
    std::size_t left = static_cast<std::size_t>(data.size());
    while (left > 0) {
        auto written = ::write(fd, bytes, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throwPOSIX("cannot write " + temporary.string(), error);
        }
        bytes += written;
        left -= static_cast<std::size_t>(written);
    }
    ::close(fd);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throwPOSIX("cannot write " + target.string(), error);
    }
    return target;
}

} // namespace ImageDownloader::detail
