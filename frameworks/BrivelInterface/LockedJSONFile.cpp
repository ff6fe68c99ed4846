/*
 * Reads and rewrites a JSON-object file shared between processes. update takes an exclusive flock
 * on a separate .lock file, reads the object, moves a damaged file aside, lets the caller change
 * the object and writes it back through a temporary file and rename. read takes no lock and relies
 * on that rename to see one whole file. A damaged or unreadable file reads as an empty object,
 * with one warning per file identity.
 */
#include "frameworks/BrivelInterface/LockedJSONFile.h"

#include "logging/Logger.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/RegularFile.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BrivelInterface {

namespace {

using platform::foundation::Error;
using platform::foundation::FileDescriptor;
using platform::foundation::NSLocalizedDescriptionKey;

// Wraps an errno value as an Error in the POSIX domain, whose description joins the context text
// with the system's message.
[[noreturn]] void throwPOSIX(int code, const std::string& what)
{
    throw Error("NSPOSIXErrorDomain", code,
        { { std::string(NSLocalizedDescriptionKey), what + ": " + std::generic_category().message(code) } });
}

// Which damaged or unreadable files were already reported, so that a file
// read again and again warns once. A file is told apart by device, inode,
// size and change time (of the link itself when it cannot be opened); a new
// file in its place warns again.
std::mutex g_reportedMutex;
std::set<std::string> g_reported; // guarded by g_reportedMutex

// Device 2049, inode 77, size 10 and change time 5 s 100 ns give "2049:77:10:5.100".
std::string identityOf(const struct stat& status)
{
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" + std::to_string(status.st_size) + ":"
        + std::to_string(status.st_ctim.tv_sec) + "." + std::to_string(status.st_ctim.tv_nsec);
}

// The set only grows; logging happens after the lock is released, so the logger never runs under
// g_reportedMutex.
void warnOnce(std::string identity, const std::string& message)
{
    {
        std::lock_guard lock(g_reportedMutex);
        if (!g_reported.insert(std::move(identity)).second)
            return;
    }
    Tracewell::Logger::module()->log(Tracewell::LogLevel::warning, message);
}

enum class Contents {
    missing,
    object,
    damaged,
};

struct ReadResult {
    Contents contents = Contents::missing;
    boost::json::object object;
    struct stat status {};
};

// Reads the whole file. Throws only when the file exists and cannot be read.
// Anything but a regular file within the size bound (a FIFO put in its place,
// say) is refused at once as damaged instead of stalling the reader.
ReadResult readFile(const std::filesystem::path& path, std::uintmax_t maximumSize)
{
    using platform::foundation::RegularFileError;
    ReadResult result;
    try {
        auto file = platform::foundation::readRegularFile(
            path, static_cast<std::size_t>(std::min<std::uintmax_t>(maximumSize, std::numeric_limits<std::size_t>::max())));
        result.status = file.status;
        boost::system::error_code error;
        auto value = boost::json::parse(file.bytes, error);
        // Text that parses to anything but an object, such as [1] or 3, is treated like unparsable
        // text.
        if (error || !value.is_object()) {
            result.contents = Contents::damaged;
            return result;
        }
        result.contents = Contents::object;
        result.object = std::move(value.as_object());
        return result;
    } catch (const RegularFileError& error) {
        switch (error.failure()) {
        case RegularFileError::Failure::cannotOpen:
            // A missing file is not an error: it reads as an empty object with Contents::missing.
            if (error.systemCode() == ENOENT)
                return result;
            throwPOSIX(error.systemCode(), "cannot open " + path.string());
        case RegularFileError::Failure::cannotExamine:
            throwPOSIX(error.systemCode(), "cannot examine " + path.string());
        case RegularFileError::Failure::cannotRead:
            throwPOSIX(error.systemCode(), "cannot read " + path.string());
        // The status carried by the error gives warnOnce an identity for the refused file.
        case RegularFileError::Failure::notRegular:
        case RegularFileError::Failure::tooLarge:
            result.contents = Contents::damaged;
            result.status = *error.status();
            return result;
        }
        throw;
    }
}

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path)
{
    // Loops because write may take fewer bytes than given, and retries a call interrupted by a
    // signal.
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throwPOSIX(errno, "cannot write " + path.string());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void syncDirectory(const std::filesystem::path& directory)
{
    // Makes the rename itself durable; a failure here loses nothing that a
    // crash would not, so it is not reported.
    FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

void replaceAtomically(const std::filesystem::path& path, std::string_view bytes)
{
    // The temporary file sits beside the target on the same file system, so rename replaces the
    // target in one step; mkostemp overwrites the Xs in place, so pattern then holds the chosen
    // name.
    std::string pattern = path.string() + ".XXXXXX";
    FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0)
        throwPOSIX(errno, "cannot create a temporary file beside " + path.string());
    // Any failure below removes the temporary file before rethrowing, leaving the target as it
    // was.
    try {
        writeAll(fd.get(), bytes, pattern);
        // Flushed before the rename, so the name never points at contents not yet on disk.
        if (::fsync(fd.get()) != 0)
            throwPOSIX(errno, "cannot flush " + pattern);
        // release hands the descriptor over, so it is closed once, here, where a close error can
        // still be reported.
        if (::close(fd.release()) != 0)
            throwPOSIX(errno, "cannot close " + pattern);
        if (::rename(pattern.c_str(), path.c_str()) != 0)
            throwPOSIX(errno, "cannot replace " + path.string());
    } catch (const Error&) {
        ::unlink(pattern.c_str());
        throw;
    }
    syncDirectory(path.parent_path());
}

// Locks a separate file because the data file is replaced by rename: a lock on the old inode would
// not exclude a process that opened the new one.
class ExclusiveLock {
public:
    explicit ExclusiveLock(const std::filesystem::path& lockPath)
        : m_fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (m_fd.get() < 0)
            throwPOSIX(errno, "cannot open the lock file " + lockPath.string());
        // Blocks until no other process holds the lock, and retries when a signal interrupts the
        // wait.
        while (::flock(m_fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                throwPOSIX(errno, "cannot lock " + lockPath.string());
        }
    }
    // Closing the descriptor releases the lock.

private:
    FileDescriptor m_fd;
};

std::string damagedMessage(const std::filesystem::path& path)
{
    return "The settings file " + path.string() + " holds no valid JSON object; its values are read as defaults";
}

} // namespace

LockedJSONFile::LockedJSONFile(std::filesystem::path path, std::uintmax_t maximumSize)
    : m_path(std::move(path))
    , m_maximumSize(maximumSize)
{
}

// A damaged file yields the empty default object. A thrown Error is keyed by the link's own
// status, or by the path when even lstat fails, so it also warns only once.
boost::json::object LockedJSONFile::read() const
{
    try {
        auto result = readFile(m_path, m_maximumSize);
        if (result.contents == Contents::damaged)
            warnOnce(identityOf(result.status), damagedMessage(m_path));
        return std::move(result.object);
    } catch (const Error& error) {
        struct stat status {};
        warnOnce(::lstat(m_path.c_str(), &status) == 0 ? identityOf(status) : "unreadable:" + m_path.string(),
            std::string(error.what()) + "; its values are read as defaults");
        return {};
    }
}

void LockedJSONFile::update(const std::function<void(boost::json::object&)>& change) const
{
    auto directory = m_path.parent_path();
    std::error_code error;
    // create_directories returns false when the folder already exists, and its permissions are
    // then left alone; a failure to set them is ignored.
    bool created = std::filesystem::create_directories(directory, error);
    if (error)
        throwPOSIX(error.value(), "cannot create " + directory.string());
    // A folder made here is the user's alone; an existing one is left as it is.
    if (created)
        std::filesystem::permissions(directory, std::filesystem::perms::owner_all, error);

    // Locking before the read keeps another process from writing between this read and the
    // replace, which would lose that process's change.
    ExclusiveLock lock(m_path.string() + ".lock");
    auto current = readFile(m_path, m_maximumSize);
    // A damaged file is renamed to .corrupt, replacing any earlier one, and the change then starts
    // from an empty object; unlike read(), an unreadable file throws here.
    if (current.contents == Contents::damaged) {
        auto aside = m_path.string() + ".corrupt";
        if (::rename(m_path.c_str(), aside.c_str()) != 0)
            throwPOSIX(errno, "cannot keep the damaged " + m_path.string() + " aside");
        Tracewell::Logger::module()->log(Tracewell::LogLevel::warning,
            "The settings file " + m_path.string() + " held no valid JSON object; kept aside as " + aside);
    }
    // If change throws, nothing is written and the lock is released on the way out.
    change(current.object);
    replaceAtomically(m_path, boost::json::serialize(current.object));
}

} // namespace BrivelInterface
