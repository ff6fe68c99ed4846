/*
 * A log destination that appends one formatted line per message to "<name>.log" in its folder.
 * When a line would push a non-empty file past the size limit, the files shift to "<name>.1.log"
 * and upward, keeping at most the configured count. The open descriptor, its size and the refusal
 * flag are shared state behind m_mutex. log() formats outside the lock, then opens lazily,
 * rotates, writes, and after releasing the lock warns once through the other destinations if the
 * path is no regular file. files() lists the existing regular files, current first.
 */
#include "frameworks/BrivelInterface/RotatingFileDestination.h"

#include "frameworks/BrivelInterface/TextCut.h"

#include "logging/Logger.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BrivelInterface {

namespace {

// Floor for the size limit: a requested limit of 0 becomes 256 bytes.
constexpr std::uintmax_t kSmallestFileSize = 256;

std::string_view levelName(Tracewell::LogLevel level)
{
    switch (level) {
    case Tracewell::LogLevel::verbose:
        return "verbose";
    case Tracewell::LogLevel::info:
        return "info";
    case Tracewell::LogLevel::valuableInfo:
        return "valuableInfo";
    case Tracewell::LogLevel::warning:
        return "warning";
    case Tracewell::LogLevel::error:
        return "error";
    }
    return "unknown";
}

std::string timestamp()
{
    // Floored to milliseconds, so subseconds() counts 0 to 999; system_clock gives UTC, hence the
    // trailing "Z", and the 24 formatted characters fit the 32-byte buffer.
    auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    auto days = std::chrono::floor<std::chrono::days>(now);
    std::chrono::year_month_day date(days);
    std::chrono::hh_mm_ss time(now - days);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
        static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
        static_cast<int>(time.subseconds().count()));
    return text;
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // write() may take only part of the bytes; the rest is sent again, EINTR is retried, and
        // any other error gives false.
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

RotatingFileDestination::RotatingFileDestination(
    std::filesystem::path directory, std::string name, Limits limits, Tracewell::LoggerDestinationList others)
    : m_directory(std::move(directory))
    , m_name(std::move(name))
    , m_limits { std::max(limits.maximumFileSize, kSmallestFileSize), std::max<std::size_t>(limits.maximumFileCount, 1) }
    , m_others(std::move(others))
{
}

RotatingFileDestination::RotatingFileDestination(std::filesystem::path directory, std::string name)
    : RotatingFileDestination(std::move(directory), std::move(name), Limits {})
{
}

RotatingFileDestination::~RotatingFileDestination()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string RotatingFileDestination::identifier() const { return "file"; }

std::filesystem::path RotatingFileDestination::fileAt(std::size_t index) const
{
    // Index 0 gives "<name>.log", index 3 gives "<name>.3.log".
    return m_directory / (index == 0 ? m_name + ".log" : m_name + "." + std::to_string(index) + ".log");
}

RotatingFileDestination::Opened RotatingFileDestination::openCurrent()
{
    if (m_fd >= 0)
        return Opened::yes;
    std::error_code error;
    // create_directories returns true only when it made a folder, so only folders made here are
    // set to 0700; errors are ignored and surface as a failed open.
    if (std::filesystem::create_directories(m_directory, error))
        std::filesystem::permissions(m_directory, std::filesystem::perms::owner_all, error);
    auto path = fileAt(0);
    // A symbolic link fails with ELOOP, a FIFO without a reader with ENXIO;
    // one with a reader opens and is refused below, unwritten.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        struct stat status {};
        // lstat separates a path that exists but is no regular file (refused, reported once) from
        // a plain failure (no, silent, tried again on the next line).
        const bool somethingElse = ::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
        return somethingElse ? Opened::refused : Opened::no;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return Opened::refused;
    }
    m_fd = fd;
    m_size = static_cast<std::uintmax_t>(status.st_size);
    // Cleared on a successful open, so a later refusal is reported again.
    m_refusalReported = false;
    return Opened::yes;
}

void RotatingFileDestination::reportRefusal(const Tracewell::AnyLogger& logger) const
{
    if (m_others.empty())
        return;
    // Through a logger of its own, so the text is escaped like any other.
    Tracewell::Logger::create(logger.system(), m_others)
        ->log(Tracewell::LogLevel::warning,
            "The log file " + fileAt(0).string()
                + " is not a regular file (a symbolic link or a FIFO, say); nothing is written to it");
}

void RotatingFileDestination::rotate()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    std::error_code ignored;
    // Example with count 3: "<name>.2.log" is removed, ".1" moves to ".2", and ".log" moves to
    // ".1"; missing files are ignored.
    std::filesystem::remove(fileAt(m_limits.maximumFileCount - 1), ignored);
    for (std::size_t index = m_limits.maximumFileCount - 1; index > 0; --index)
        std::filesystem::rename(fileAt(index - 1), fileAt(index), ignored);
    // With a single file the current one is simply started again.
    if (m_limits.maximumFileCount == 1)
        std::filesystem::remove(fileAt(0), ignored);
    // The next openCurrent() takes the real size from fstat, whatever file it finds.
    m_size = 0;
}

void RotatingFileDestination::log(const Tracewell::AnyLogger& logger, Tracewell::LogLevel level, std::string_view message)
{
    std::string line = timestamp();
    line += ' ';
    line += levelName(level);
    line += " [";
    line += logger.system();
    line += "]: ";
    line += message;
    // The line is cut to the limit less one before the newline is added, so one line never needs
    // more than one whole file.
    if (line.size() + 1 > m_limits.maximumFileSize)
        line.resize(cutToWholeCharacters(line, m_limits.maximumFileSize - 1).size());
    line += '\n';

    bool report = false;
    {
        std::lock_guard lock(m_mutex);
        auto opened = openCurrent();
        // Rotation happens only for a non-empty file, so a single line never rotates an empty
        // file. Example: limit 1000, size 950, a 60-byte line rotates first.
        if (opened == Opened::yes && m_size > 0 && m_size + line.size() > m_limits.maximumFileSize) {
            rotate();
            opened = openCurrent();
        }
        if (opened == Opened::refused) {
            // Only the first refusal since the last successful open is reported.
            report = !m_refusalReported;
            m_refusalReported = true;
        } else if (opened == Opened::yes) {
            if (writeAll(m_fd, line)) {
                m_size += line.size();
            } else {
                // Try a fresh file next time (the folder may have been removed).
                ::close(m_fd);
                m_fd = -1;
            }
        }
    }
    if (report)
        reportRefusal(logger);
}

std::vector<std::filesystem::path> RotatingFileDestination::files() const
{
    // Locked so the listing does not interleave with the renames in rotate().
    std::lock_guard lock(m_mutex);
    std::vector<std::filesystem::path> result;
    for (std::size_t index = 0; index < m_limits.maximumFileCount; ++index) {
        auto path = fileAt(index);
        // A link is not followed: what it points to is no log of ours.
        std::error_code error;
        // symlink_status does not follow links, and a missing file yields a non-regular status, so
        // both are skipped.
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)))
            result.push_back(std::move(path));
    }
    return result;
}

} // namespace BrivelInterface
