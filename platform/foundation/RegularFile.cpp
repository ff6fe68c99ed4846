#include "platform/foundation/RegularFile.h"

#include "platform/foundation/FileDescriptor.h"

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
    using Failure = RegularFileError::Failure;
    // Opening a FIFO for reading would wait for a writer; with O_NONBLOCK it
    // returns at once, and so does a device's open.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.isValid())
        throw RegularFileError(Failure::cannotOpen, errno, std::nullopt, maxBytes);
    struct stat status { };
    if (::fstat(file.get(), &status) != 0)
        throw RegularFileError(Failure::cannotExamine, errno, std::nullopt, maxBytes);
    if (!S_ISREG(status.st_mode))
        throw RegularFileError(Failure::notRegular, 0, status, maxBytes);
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
