#pragma once

// TrackedBundleID: the four host applications whose search field the program
// watches, each named by its bundle identifier.
//
// A host is recognised by exact, case-sensitive comparison of the active
// application's bundle identifier with a raw value; any other text is not a
// host. Log lines name a host by its case name ("chrome", "appStore").
//
//     if (auto host = trackedBundleIDFromRawValue(info.bundleIdentifier.value_or("")))
//         logger->log(LogLevel::info, std::string(caseName(*host)));

#include <array>
#include <optional>
#include <ostream>
#include <string_view>

namespace BrivelExtension {

enum class TrackedBundleID {
    chrome,
    safari,
    appStore,
    spotlight,
};

// Every case, in declaration order.
inline constexpr std::array<TrackedBundleID, 4> allTrackedBundleIDs {
    TrackedBundleID::chrome,
    TrackedBundleID::safari,
    TrackedBundleID::appStore,
    TrackedBundleID::spotlight,
};

// "com.google.Chrome", "com.apple.Safari", "com.apple.AppStore", "com.apple.Spotlight".
constexpr std::string_view rawValue(TrackedBundleID host)
{
    switch (host) {
    case TrackedBundleID::chrome:
        return "com.google.Chrome";
    case TrackedBundleID::safari:
        return "com.apple.Safari";
    case TrackedBundleID::appStore:
        return "com.apple.AppStore";
    case TrackedBundleID::spotlight:
        return "com.apple.Spotlight";
    }
    return {};
}

// "chrome", "safari", "appStore", "spotlight": how log lines print a host.
constexpr std::string_view caseName(TrackedBundleID host)
{
    switch (host) {
    case TrackedBundleID::chrome:
        return "chrome";
    case TrackedBundleID::safari:
        return "safari";
    case TrackedBundleID::appStore:
        return "appStore";
    case TrackedBundleID::spotlight:
        return "spotlight";
    }
    return {};
}

// The host whose raw value equals `bundleIdentifier` exactly; none otherwise.
constexpr std::optional<TrackedBundleID> trackedBundleIDFromRawValue(std::string_view bundleIdentifier)
{
    for (auto host : allTrackedBundleIDs) {
        if (rawValue(host) == bundleIdentifier)
            return host;
    }
    return std::nullopt;
}

inline std::ostream& operator<<(std::ostream& stream, TrackedBundleID host)
{
    return stream << caseName(host);
}

} // namespace BrivelExtension
