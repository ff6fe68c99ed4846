#pragma once

// The links by which the panel leaves for the store's other programs, and the
// two small openers of the logo menu: `DeepLinkOpener` hands the query to the
// store's AI assistant, `BrivelDiscoveryLauncher` opens the store's settings.
// A clicked row's launch link ("brivel://launch/<id>") is built here too and
// opened by the list's view model.
//
//     DeepLinkOpener opener(workspace, queue);
//     opener.open(query, [](ErrorPointer error) { if (error) log(*error); });
//     BrivelDiscoveryLauncher(workspace).openPreferences();
//
// Everything goes through the workspace layer, which opens by argument vector,
// never through a shell. Main thread; completions run on the main queue.

#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::dispatch {
class MainQueue;
}
namespace platform::workspace {
class Workspace;
}

namespace BrivelExtension {

inline constexpr std::string_view kAssistantDeepLinkBase = "brivelAssistant://open";
inline constexpr std::string_view kAssistantQueryItemName = "search";
// Relative to the user's application-support folder.
inline constexpr std::string_view kAssistantApplicationPath = "Brivel/LaunchAgents/BrivelAssistant.app";
inline constexpr std::string_view kPreferencesURL = "briveldiscovery://open_preferences";
inline constexpr std::string_view kLaunchURLPrefix = "brivel://launch/";

// Every byte outside the URL standard's unreserved characters (letters,
// digits, "-", ".", "_", "~") as "%XX", so that a typed "&", "#", "=" or "+"
// stays inside the one query value.
std::string percentEncodeStrictly(std::string_view text);

// "brivel://launch/<id>", the id in decimal.
std::string launchURL(std::int64_t applicationID);

// The user's application-support folder: $XDG_DATA_HOME when absolute, else
// ~/.local/share; absent without a home.
std::optional<std::string> userApplicationSupportDirectory();

// The errors of `DeepLinkOpener`, in the domain below with these codes.
inline constexpr std::string_view kDeepLinkOpenerErrorDomain = "BrivelExtension.DeepLinkOpener.Failure";
class DeepLinkOpenerFailure : public platform::foundation::Error {
public:
    enum class Code : std::int64_t {
        applicationSupportDirectoryUnresolved = 0,
        assistantAppURLUnresolved = 1,
        emptyQuery = 2,
        invalidDeeplink = 3,
        invalidDeeplinkComponentsURL = 4,
    };
    explicit DeepLinkOpenerFailure(Code code);
    Code failure() const { return static_cast<Code>(code()); }
};

class DeepLinkOpenerProtocol {
public:
    virtual ~DeepLinkOpenerProtocol() = default;
    // Opens the store's assistant with `query`; `completion` gets null on
    // success, else the failure. Always called later, on the main queue.
    virtual void open(const std::string& query, std::function<void(platform::foundation::ErrorPointer)> completion) = 0;
};

class DeepLinkOpener final : public DeepLinkOpenerProtocol {
public:
    using DirectoryResolver = std::function<std::optional<std::string>()>;
    DeepLinkOpener(const platform::workspace::Workspace& workspace, platform::dispatch::MainQueue& queue,
        DirectoryResolver applicationSupportDirectory = userApplicationSupportDirectory);

    void open(const std::string& query, std::function<void(platform::foundation::ErrorPointer)> completion) override;

    // The assistant's link for `query`, or the failure that stops it.
    static std::string deepLink(std::string_view query);

private:
    const platform::workspace::Workspace& m_workspace;
    platform::dispatch::MainQueue& m_queue;
    DirectoryResolver m_applicationSupportDirectory;
};

class BrivelDiscoveryLauncher {
public:
    explicit BrivelDiscoveryLauncher(const platform::workspace::Workspace& workspace);
    virtual ~BrivelDiscoveryLauncher() = default;
    // Asks the store to show its settings; whether it did is not reported.
    virtual void openPreferences();

private:
    const platform::workspace::Workspace& m_workspace;
};

} // namespace BrivelExtension
