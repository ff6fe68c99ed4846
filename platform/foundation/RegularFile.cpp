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

std::string describeFailure(RegularFileError::Failure failure, int systemCode, std::size_t maxBytes)
{
    switch (failure) {
    case RegularFileError::Failure::notRegular:
        return "not a regular file";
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
    // The name is followed once, to a descriptor that opens nothing (a FIFO's
    // waiting writer goes on only when it is opened for reading, a device
    // acts only when opened): what it leads to is looked at through that,
    // and only a regular file is then opened for reading, through the same
    // descriptor rather than by its name, which may lead elsewhere by then.
    FileDescriptor located(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!located.isValid())
        throw RegularFileError(Failure::cannotOpen, errno, std::nullopt, maxBytes);
    struct stat looked { };
    if (::fstat(located.get(), &looked) != 0)
        throw RegularFileError(Failure::cannotExamine, errno, std::nullopt, maxBytes);
    if (!S_ISREG(looked.st_mode))
        throw RegularFileError(Failure::notRegular, 0, looked, maxBytes);
    if (betweenLookAndOpen)
        betweenLookAndOpen();
    // Non-blocking: a regular file that another process holds a lease on
    // would hold the open until the lease is broken (45 s by default).
    const std::string throughDescriptor = "/proc/self/fd/" + std::to_string(located.get());
    FileDescriptor file(::open(throughDescriptor.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.isValid()) {
        // The file is there, held by `located`: a missing name here is a
        // missing /proc, which must not read as a missing file.
        throw RegularFileError(
            Failure::cannotOpen, errno == ENOENT ? EOPNOTSUPP : errno, std::nullopt, maxBytes);
    }
    struct stat status { };
    if (::fstat(file.get(), &status) != 0)
        throw RegularFileError(Failure::cannotExamine, errno, std::nullopt, maxBytes);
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
