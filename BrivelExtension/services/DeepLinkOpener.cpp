/*
 * Builds the links that leave the panel and opens them through the workspace layer.
 * DeepLinkOpener::open checks the query and the application-support folder, then joins that folder
 * with the assistant's relative path. It asks the workspace to open the strictly percent-encoded
 * deep link with that application. A failure before that point is posted to the main queue as a
 * DeepLinkOpenerFailure. BrivelDiscoveryLauncher only opens the preferences URL and ignores the
 * outcome.
 */
#include "BrivelExtension/services/DeepLinkOpener.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/workspace/Workspace.h"

#include <cstdlib>

namespace BrivelExtension {

using platform::foundation::Error;
using platform::foundation::ErrorPointer;

std::string percentEncodeStrictly(std::string_view text)
{
    // Each escaped byte becomes "%" plus two uppercase hex digits, high nibble first. A space
    // (0x20) gives "%20" and "&" (0x26) gives "%26", so "a b&" encodes as "a%20b%26".
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    // Reserving the input's size covers text that needs no escaping; each escaped byte grows the
    // string by three.
    encoded.reserve(text.size());
    // Reading the bytes as unsigned char keeps UTF-8 bytes of 0x80 and above non-negative for the
    // shift and the table index.
    for (unsigned char byte : text) {
        bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (unreserved) {
            encoded.push_back(static_cast<char>(byte));
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 0x0F]);
        }
    }
    return encoded;
}

std::string launchURL(std::int64_t applicationID)
{
    return std::string(kLaunchURLPrefix) + std::to_string(applicationID);
}

std::optional<std::string> userApplicationSupportDirectory()
{
    // Only an absolute value is accepted. A relative or empty XDG_DATA_HOME falls through to HOME,
    // and a relative or missing HOME gives no folder.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
        return std::string(data);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::string(home) + "/.local/share";
    return std::nullopt;
}

namespace {

std::string_view failureDescription(DeepLinkOpenerFailure::Code code)
{
    using Code = DeepLinkOpenerFailure::Code;
    switch (code) {
    case Code::applicationSupportDirectoryUnresolved:
        return "The application support folder was not found.";
    case Code::assistantAppURLUnresolved:
        return "The assistant application was not found.";
    case Code::emptyQuery:
        return "The query is empty.";
    case Code::invalidDeeplink:
        return "The deep link is not valid.";
    case Code::invalidDeeplinkComponentsURL:
        return "The deep link could not be formed.";
    }
    // Reached only for a value outside the listed codes, which then gets an empty description.
    return "";
}

} // namespace

DeepLinkOpenerFailure::DeepLinkOpenerFailure(Code code)
    : Error(std::string(kDeepLinkOpenerErrorDomain), static_cast<std::int64_t>(code),
          { { std::string(platform::foundation::NSLocalizedDescriptionKey), std::string(failureDescription(code)) } })
{
}

DeepLinkOpener::DeepLinkOpener(const platform::workspace::Workspace& workspace, platform::dispatch::MainQueue& queue,
    DirectoryResolver applicationSupportDirectory)
    : m_workspace(workspace)
    , m_queue(queue)
    , m_applicationSupportDirectory(std::move(applicationSupportDirectory))
{
}

std::string DeepLinkOpener::deepLink(std::string_view query)
{
    if (query.empty())
        throw DeepLinkOpenerFailure(DeepLinkOpenerFailure::Code::emptyQuery);
    return std::string(kAssistantDeepLinkBase) + "?" + std::string(kAssistantQueryItemName) + "="
        + percentEncodeStrictly(query);
}

void DeepLinkOpener::open(const std::string& query, std::function<void(ErrorPointer)> completion)
{
    // The completion is moved into the queued task, so fail may run at most once and nothing may
    // use completion afterwards. Each early return below calls it once and ends open.
    auto fail = [&](DeepLinkOpenerFailure::Code code) {
        m_queue.async([completion = std::move(completion), code] { completion(Error::make(DeepLinkOpenerFailure(code))); });
    };
    if (query.empty())
        return fail(DeepLinkOpenerFailure::Code::emptyQuery);
    auto folder = m_applicationSupportDirectory();
    // An empty path also counts as unresolved, which keeps back() below from running on an empty
    // string.
    if (!folder || folder->empty())
        return fail(DeepLinkOpenerFailure::Code::applicationSupportDirectoryUnresolved);
    std::string application = *folder;
    // A slash is added only when missing, so "/home/u/.local/share" and "/home/u/.local/share/"
    // both give ".../share/Brivel/LaunchAgents/BrivelAssistant.app".
    if (application.back() != '/')
        application.push_back('/');
    application += kAssistantApplicationPath;
    // deepLink cannot throw here because the empty query was already rejected. The workspace's
    // error, null on success, is passed to completion as it is.
    m_workspace.open({ deepLink(query) }, std::move(application), {},
        [completion = std::move(completion)](auto, ErrorPointer error) { completion(std::move(error)); });
}

BrivelDiscoveryLauncher::BrivelDiscoveryLauncher(const platform::workspace::Workspace& workspace)
    : m_workspace(workspace)
{
}

void BrivelDiscoveryLauncher::openPreferences()
{
    // The completion discards both results, so a failed open is not reported.
    m_workspace.openURL(std::string(kPreferencesURL), [](auto, auto) {});
}

} // namespace BrivelExtension
