/*
 * Holds the out-of-line parts of JSON coding. It raises the failure for enum values that have no
 * case, parses text into a document whose root lives in the document's own arena, and turns an
 * encoding failure into an EncodingError with a path.
 */
#include "platform/foundation/JSONCoding.h"

#include "platform/foundation/JSONDecoder.h"
#include "platform/foundation/JSONEncoder.h"

#include <boost/json/parse.hpp>

namespace platform::foundation {

namespace detail {

void failUnnamedCase(JSONWriter& writer, long long rawValue)
{
    writer.failInvalidValue(std::to_string(rawValue), "Enumeration value " + std::to_string(rawValue) + " has no case.");
}

JSONDocument::JSONDocument(std::string_view json)
    : m_resource(m_buffer, sizeof m_buffer)
    , m_root(parse(json, m_resource))
{
}

boost::json::value JSONDocument::parse(std::string_view json, boost::json::monotonic_resource& resource)
{
    boost::json::parse_options options;
    // Input nested deeper than kMaximumDepth fails here like any other parse error.
    options.max_depth = kMaximumDepth;
    boost::json::error_code error;
    // The value must be built in the arena, not moved there: a move between
    // storages copies.
    boost::json::value root = boost::json::parse(json, error, boost::json::storage_ptr(&resource), options);
    if (error) {
        auto underlying = Error::make(Error(std::string(NSCocoaErrorDomain), 3840,
            { { std::string(NSDebugDescriptionErrorKey), error.message() } }));
        // The parser's message travels only in the underlying error, and the coding path is empty.
        throw DecodingError::dataCorrupted({ {}, "The given data was not valid JSON.", std::move(underlying) });
    }
    return root;
}

} // namespace detail

EncodingError JSONEncoder::encodingError(detail::JSONEncodingFailure&& failure)
{
    CodingPath path;
    path.reserve(failure.reversedPath.size());
    // The failure stores its path innermost first, so counting i down from size-1 to 0 yields
    // outermost first. A non-negative index marks an array step; otherwise the stored key is a
    // member.
    for (std::size_t i = failure.reversedPath.size(); i-- > 0;) {
        if (failure.reversedIndices[i] >= 0)
            path.push_back(CodingKey::index(failure.reversedIndices[i]));
        else
            path.push_back(CodingKey::member(failure.reversedPath[i]));
    }
    return EncodingError::invalidValue(
        std::move(failure.valueDescription), { std::move(path), std::move(failure.debugDescription), nullptr });
}

} // namespace platform::foundation
