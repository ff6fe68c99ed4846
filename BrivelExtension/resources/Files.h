#pragma once

// Whole-file reads for the program's resources and the browsers' settings:
// files that may be missing or half written, where an absent answer is the
// normal outcome and the caller falls back to its default, and that may be
// something else than a plain file put in their place, by accident or by
// malice (a FIFO, a link to /dev/zero). They read through
// platform::foundation::readRegularFile, so no such path makes them wait or
// grow past the caller's cap. They read the file once, hold nothing open
// afterwards and keep no state: any thread.
//
//     try {
//         if (auto preferences = readJSONFile(profile / "Preferences", 16 * 1024 * 1024))
//             useLocale(preferences->at("intl"));
//         // none: no such file, or not JSON
//     } catch (const platform::foundation::RegularFileError& error) {
//         warn(error.localizedDescription()); // a FIFO, too large, unreadable...
//     }

#include <boost/json/value.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace BrivelExtension {

// The bytes of the regular file `file`, at most `maxBytes` of them; none
// when there is no such file. Throws platform::foundation::RegularFileError
// when `file` names anything but a regular file, holds more than `maxBytes`,
// or cannot be opened or read.
std::optional<std::string> readFile(const std::filesystem::path& file, std::size_t maxBytes);

// The file parsed as JSON; none when there is no such file or it does not
// parse. Throws as readFile does.
std::optional<boost::json::value> readJSONFile(const std::filesystem::path& file, std::size_t maxBytes);

} // namespace BrivelExtension
