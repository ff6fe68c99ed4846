#pragma once

// Whole-file reads for the program's resources and the browsers' settings.

#include <boost/json/value.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace BrivelExtension::detail {

// The file's bytes; none when it cannot be opened or read.
std::optional<std::string> readFile(const std::filesystem::path& file);

// The file parsed as JSON; none when it cannot be read or does not parse.
std::optional<boost::json::value> readJSONFile(const std::filesystem::path& file);

} // namespace BrivelExtension::detail
