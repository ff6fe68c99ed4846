/*
 * Turns the paths of the log files reported by the last-configured file destination into file
 * URLs, in the order that destination lists them. fileURL percent-encodes each byte of the path
 * outside a small plain set.
 */
#include "frameworks/BrivelInterface/LoggerFileManager.h"

#include "frameworks/BrivelInterface/LoggerConfigurator.h"
#include "frameworks/BrivelInterface/RotatingFileDestination.h"

#include <cstdio>
#include <string>

namespace BrivelInterface {

std::vector<platform::foundation::URL> LoggerFileManager::getSortedLogFiles()
{
    std::vector<platform::foundation::URL> urls;
    // Null before any set-up, which gives the empty list; otherwise files() lists the current file
    // first, then "<name>.1.log" and so on.
    if (auto files = LoggerConfigurator::logFiles()) {
        for (const auto& path : files->files())
            urls.push_back(fileURL(path));
    }
    return urls;
}

platform::foundation::URL fileURL(const std::filesystem::path& path)
{
    std::string text = "file://";
    for (unsigned char c : path.string()) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~' || c == '/';
        if (plain) {
            text += static_cast<char>(c);
        } else {
            char escaped[4];
            // Example: a space (0x20) becomes "%20"; the byte is unsigned, so 0xC3 prints as "%C3"
            // and the four-byte buffer fits "%", two hex digits and the terminator.
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            text += escaped;
        }
    }
    return *platform::foundation::URL::fromString(text);
}

} // namespace BrivelInterface
