#pragma once

// RotatingFileDestination: a log destination that writes lines to files in
// one folder and keeps their total size bounded.
//
// Lines go to "<name>.log"; when the next line would take that file past
// `maximumFileSize`, the files are renamed one step back ("<name>.log" to
// "<name>.1.log", "<name>.1.log" to "<name>.2.log", ...) and the oldest beyond
// `maximumFileCount` is removed, so the folder never holds more than
// maximumFileCount * maximumFileSize bytes of this destination's logs. A line
// longer than a whole file is cut to fit.
//
// Each line reads "<UTC time, ISO 8601 with milliseconds> <level> [<system>]:
// <message>"; the logger has escaped the message's control characters, so a
// call is one line. Safe for concurrent calls (one mutex around each line);
// one process writes a folder, another process's destination on the same
// folder would rotate files under it. Never throws: a line that cannot be
// written is dropped, and the file is opened again for the next one.
//
// Only a regular file is written. The current file is opened without
// following a symbolic link and without waiting for a reader, so a link or
// a FIFO put in its place is neither written through nor blocks the
// logging call; it is refused, and said once, as a warning on the
// destinations given as `others` (those beside this one), until a regular
// file can be written again. Only regular files are listed.
//
//     auto files = std::make_shared<RotatingFileDestination>(
//         BrivelInterface::storeStateDirectory() / "logs" / "brivel-extension", "brivel-extension",
//         RotatingFileDestination::Limits {}, Tracewell::LoggerDestinations::defaultDestinations());
//     auto logger = Tracewell::Logger::create("brivel-extension", { files });

#include "logging/LoggerDestination.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace BrivelInterface {

class RotatingFileDestination final : public Tracewell::LoggerDestination {
public:
    struct Limits {
        std::uintmax_t maximumFileSize = 1024 * 1024;
        std::size_t maximumFileCount = 5;
    };

    // The folder is created (0700) on the first line. A count below one
    // counts as one and a size below 256 bytes as 256.
    RotatingFileDestination(std::filesystem::path directory, std::string name, Limits limits,
        Tracewell::LoggerDestinationList others = {});
    RotatingFileDestination(std::filesystem::path directory, std::string name);
    ~RotatingFileDestination() override;

    RotatingFileDestination(const RotatingFileDestination&) = delete;
    RotatingFileDestination& operator=(const RotatingFileDestination&) = delete;

    std::string identifier() const override;
    Tracewell::LogLevel minimumLogLevel() const override { return Tracewell::LogLevel::verbose; }
    void log(const Tracewell::AnyLogger& logger, Tracewell::LogLevel level, std::string_view message) override;

    // The log files that exist now, newest first.
    std::vector<std::filesystem::path> files() const;

    const std::filesystem::path& directory() const { return m_directory; }

private:
    enum class Opened { yes, no, refused };

    std::filesystem::path fileAt(std::size_t index) const;
    Opened openCurrent();
    void rotate();
    void reportRefusal(const Tracewell::AnyLogger& logger) const;

    const std::filesystem::path m_directory;
    const std::string m_name;
    const Limits m_limits;
    const Tracewell::LoggerDestinationList m_others;

    mutable std::mutex m_mutex;
    int m_fd = -1; // guarded by m_mutex
    std::uintmax_t m_size = 0; // guarded by m_mutex; bytes in the current file
    bool m_refusalReported = false; // guarded by m_mutex
};

} // namespace BrivelInterface
