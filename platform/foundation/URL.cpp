#include "platform/foundation/URL.h"

#include "platform/foundation/detail/URIReference.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace platform::foundation {

namespace {

// The text was validated when the URL was made, so parsing again cannot fail.
boost::urls::url_view view(const std::string& text) { return boost::urls::parse_uri_reference(text).value(); }

} // namespace

std::optional<URL> URL::fromString(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    // The one-pass check settles almost every URL; bracketed hosts go to the
    // full parser.
    switch (detail::checkURIReference(text)) {
    case detail::URIReferenceCheck::valid:
        break;
    case detail::URIReferenceCheck::invalid:
        return std::nullopt;
    case detail::URIReferenceCheck::unknown: {
        auto parsed = boost::urls::parse_uri_reference(text);
        if (!parsed)
            return std::nullopt;
        // Boost 1.81 reads the rest of a bad port ("[::1]:1x/") as a path that
        // does not start with "/"; after an authority that is no URI.
        auto path = parsed->encoded_path();
        if (parsed->has_authority() && !path.empty() && path.front() != '/')
            return std::nullopt;
    }
    }
    return URL(std::string(text));
}

std::optional<std::string> URL::scheme() const
{
    auto url = view(m_text);
    if (!url.has_scheme())
        return std::nullopt;
    return std::string(url.scheme());
}

std::optional<std::string> URL::host() const
{
    auto url = view(m_text);
    if (!url.has_authority())
        return std::nullopt;
    return url.host();
}

std::optional<std::uint16_t> URL::port() const
{
    auto url = view(m_text);
    if (!url.has_port() || url.port().empty())
        return std::nullopt;
    return url.port_number();
}

std::string URL::path() const { return view(m_text).path(); }

std::optional<std::string> URL::query() const
{
    auto url = view(m_text);
    if (!url.has_query())
        return std::nullopt;
    return url.query();
}

std::optional<std::string> URL::fragment() const
{
    auto url = view(m_text);
    if (!url.has_fragment())
        return std::nullopt;
    return url.fragment();
}

bool URL::isFileURL() const { return scheme() == "file"; }

} // namespace platform::foundation
