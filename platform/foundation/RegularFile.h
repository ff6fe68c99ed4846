#pragma once

// RegularFile: the whole of a file that must be a plain regular file of at
// most a given size, read by `readRegularFile` without ever waiting on
// anything else.
//
// For paths that may name something other than a plain file, by accident or
// by malice: a FIFO (opening one for reading waits for a writer, and lets a
// waiting writer go on), a device (/dev/zero never ends; opening some acts),
// a socket, a directory, or a file larger than the caller will hold. The
// path is followed once, to a descriptor that opens nothing; what it leads
// to is looked at, and anything but a regular file is refused unopened.
// Only then is the file opened for reading, through that descriptor and not
// by its name again: a name swapped in between for something else (a
// writer's rename over it, a FIFO, a device) changes nothing, and the file
// looked at is the one read. At most `maxBytes` are read, whatever size the
// file claims (files in /proc claim 0) and however it grows meanwhile.
// Symbolic links are followed. The open through the descriptor takes /proc.
//
// A regular file can still block its reader (a hung network or FUSE mount):
// a caller that must not wait reads on a thread of its own.
//
// Safe from any thread; holds nothing open once it returns.
//
//     try {
//         std::string bytes = readRegularFile(path, 4 * 1024 * 1024).bytes;
//     } catch (const RegularFileError& error) {
//         bool missing = error.failure() == RegularFileError::Failure::cannotOpen && error.systemCode() == ENOENT;
//     }

#include "platform/foundation/Error.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace platform::foundation {

// Why `readRegularFile` refused or could not read a file. Its description is
// the reason alone, without the path ("not a regular file", "file larger
// than 64 bytes", or the system's text for `systemCode()`), so that each
// caller says what it was reading in its own words.
class RegularFileError : public Error {
public:
    static constexpr std::string_view kDomain = "Foundation.RegularFileError";

    // The error's code.
    enum class Failure {
        cannotOpen = 1,
        cannotExamine,
        notRegular,
        tooLarge,
        cannotRead,
    };

    RegularFileError(Failure failure, int systemCode, std::optional<struct stat> status, std::size_t maxBytes);

    Failure failure() const noexcept { return m_failure; }
    // The errno of a failed stat, open, fstat or read; 0 for the refusals.
    int systemCode() const noexcept { return m_systemCode; }
    // What the path led to, once it could be examined: for the refusals and
    // a failed read.
    const std::optional<struct stat>& status() const noexcept { return m_status; }

private:
    Failure m_failure;
    int m_systemCode;
    std::optional<struct stat> m_status;
};

struct RegularFile {
    std::string bytes;
    // Of what was read, as it was opened.
    struct stat status;
};

// The regular file at `path`, at most `maxBytes` of it (a file of exactly
// `maxBytes` is read). Throws RegularFileError when the path cannot be
// followed or opened, names anything but a regular file, holds more than
// `maxBytes`, or cannot be examined or read.
RegularFile readRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

} // namespace platform::foundation
