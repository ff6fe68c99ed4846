#include "platform/foundation/RegularFile.h"

#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/detail/RegularFileSteps.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace platform::foundation {

namespace {

constexpr int kAttemptsToOpen = 3;

std::string describeFailure(RegularFileError::Failure failure, int systemCode, std::size_t maxBytes)
{
    switch (failure) {
    case RegularFileError::Failure::notRegular:
        return "not a regular file";
    case RegularFileError::Failure::replaced:
        return "replaced while being opened";
    case RegularFileError::Failure::tooLarge:
        return "file larger than " + std::to_string(maxBytes) + " bytes";
    default:
        return std::generic_category().message(systemCode);
    }
}

} // namespace

RegularFileError::RegularFileError(Failure failure, int systemCode, std::optional<struct stat> status, std::size_t maxBytes)
    : Error(std::string(kDomain), static_cast<std::int64_t>(failure),
          { { std::string(NSLocalizedDescriptionKey), describeFailure(failure, systemCode, maxBytes) } })
    , m_failure(failure)
    , m_systemCode(systemCode)
    , m_status(status)
{
}

RegularFile readRegularFile(const std::filesystem::path& path, std::size_t maxBytes)
{
    return detail::readRegularFile(path, maxBytes, {});
}

RegularFile detail::readRegularFile(
    const std::filesystem::path& path, std::size_t maxBytes, const std::function<void()>& betweenLookAndOpen)
{
    using Failure = RegularFileError::Failure;
    FileDescriptor file;
    struct stat status { };
    for (int attempt = 1;; ++attempt) {
        // Looked at before it is opened: opening a FIFO lets a writer that
        // waits on it go on, and opening a device can act (a tape rewinds, a
        // serial line changes its modem lines), even when nothing is read.
        struct stat looked { };
        if (::stat(path.c_str(), &looked) != 0)
            throw RegularFileError(Failure::cannotOpen, errno, std::nullopt, maxBytes);
        if (!S_ISREG(looked.st_mode))
            throw RegularFileError(Failure::notRegular, 0, looked, maxBytes);
        if (betweenLookAndOpen)
            betweenLookAndOpen();
        // Non-blocking all the same: the name may be swapped for a FIFO or a
        // device between the look and the open, and such an open must not
        // wait.
        file = FileDescriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!file.isValid())
            throw RegularFileError(Failure::cannotOpen, errno, std::nullopt, maxBytes);
        if (::fstat(file.get(), &status) != 0)
            throw RegularFileError(Failure::cannotExamine, errno, std::nullopt, maxBytes);
        if (!S_ISREG(status.st_mode))
            throw RegularFileError(Failure::notRegular, 0, status, maxBytes);
        if (status.st_dev == looked.st_dev && status.st_ino == looked.st_ino)
            break;
        // Another regular file: a writer that replaces the file whole (a
        // rename over it) does so between a look and an open now and then.
        // Only a name that keeps changing is refused.
        if (attempt == kAttemptsToOpen)
            throw RegularFileError(Failure::replaced, 0, status, maxBytes);
    }
    // One byte past the cap tells a file that holds more from one that fits.
    const std::size_t cap = std::min(maxBytes, std::string().max_size() - 1);
    if (static_cast<std::uintmax_t>(status.st_size) > cap)
        throw RegularFileError(Failure::tooLarge, 0, status, maxBytes);
    std::string bytes(static_cast<std::size_t>(status.st_size) + 1, '\0');
    std::size_t size = 0;
    while (size <= cap) {
        if (size == bytes.size())
            bytes.resize(std::min(std::max<std::size_t>(bytes.size() * 2, 4096), cap + 1));
        auto count = ::read(file.get(), bytes.data() + size, bytes.size() - size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw RegularFileError(Failure::cannotRead, errno, status, maxBytes);
        if (count == 0)
            break;
        size += static_cast<std::size_t>(count);
    }
    if (size > cap)
        throw RegularFileError(Failure::tooLarge, 0, status, maxBytes);
    bytes.resize(size);
    return RegularFile { std::move(bytes), status };
}

} // namespace platform::foundation
