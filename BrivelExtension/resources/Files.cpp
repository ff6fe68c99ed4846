#include "BrivelExtension/resources/Files.h"

#include <boost/json/parse.hpp>

#include <fstream>
#include <iterator>

namespace BrivelExtension {

std::optional<std::string> readFile(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad())
        return std::nullopt;
    return bytes;
}

std::optional<boost::json::value> readJSONFile(const std::filesystem::path& file)
{
    auto bytes = readFile(file);
    if (!bytes)
        return std::nullopt;
    boost::system::error_code error;
    auto value = boost::json::parse(*bytes, error);
    if (error)
        return std::nullopt;
    return value;
}

} // namespace BrivelExtension
