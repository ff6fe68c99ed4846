#pragma once

// Whole-file reads for the program's resources and the browsers' settings:
// files that may be missing or half written, where an absent answer is the
// normal outcome and the caller falls back to its default. They read the
// file once, hold nothing open afterwards and keep no state: any thread.
//
//     if (auto preferences = readJSONFile(profile / "Preferences"))
//         useLocale(preferences->at("intl"));
//     // none: no such file, unreadable, or not JSON

#include <boost/json/value.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace BrivelExtension {

// The file's bytes; none when it cannot be opened or read.
std::optional<std::string> readFile(const std::filesystem::path& file);

// The file parsed as JSON; none when it cannot be read or does not parse.
std::optional<boost::json::value> readJSONFile(const std::filesystem::path& file);

} // namespace BrivelExtension
