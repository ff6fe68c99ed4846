/*
 * Reads whole files through readRegularFile, turning a file that does not exist into none while
 * every other read failure propagates; readJSONFile builds on readFile and also turns unparsable
 * text into none.
 */
#include "BrivelExtension/resources/Files.h"

#include "platform/foundation/RegularFile.h"

#include <boost/json/parse.hpp>

#include <cerrno>

namespace BrivelExtension {

std::optional<std::string> readFile(const std::filesystem::path& file, std::size_t maxBytes)
{
    using platform::foundation::RegularFileError;
    try {
        return platform::foundation::readRegularFile(file, maxBytes).bytes;
    } catch (const RegularFileError& error) {
        // Only a failed open with ENOENT means absence; any other failure is rethrown unchanged.
        if (error.failure() == RegularFileError::Failure::cannotOpen && error.systemCode() == ENOENT)
            return std::nullopt;
        throw;
    }
}

std::optional<boost::json::value> readJSONFile(const std::filesystem::path& file, std::size_t maxBytes)
{
    auto bytes = readFile(file, maxBytes);
    if (!bytes)
        return std::nullopt;
    // The error_code overload reports malformed JSON without a parse exception, so callers only
    // handle RegularFileError.
    boost::system::error_code error;
    auto value = boost::json::parse(*bytes, error);
    if (error)
        return std::nullopt;
    return value;
}

} // namespace BrivelExtension
