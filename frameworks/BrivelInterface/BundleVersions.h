#pragma once

// Version accessors: the program's own semantic version, and the versions of
// a running application where the desktop knows them.
//
// The running application is whatever the caller's workspace layer gives: any
// type with `bundleShortVersion()` and `bundleVersion()` returning optional
// texts (the desktop's own metadata, which may say nothing). A version that
// is empty or only blanks counts as absent, and blanks around one are
// dropped, since the texts come from another program's files.
//
//     auto line = "--- version " + BrivelInterface::qvxSemanticVersionString().value_or("Unknown") + " ---";
//     std::optional<std::string> shortVersion = BrivelInterface::zr_bundleShortVersion(*runningApplication);

#include <concepts>
#include <optional>
#include <string>

namespace BrivelInterface {

// The version the program was built as (the build's project version, such
// as "1.0.0"); absent when the build named none.
std::optional<std::string> qvxSemanticVersionString();

template<typename Application>
concept HasBundleVersions = requires(const Application& application) {
    { application.bundleShortVersion() } -> std::convertible_to<std::optional<std::string>>;
    { application.bundleVersion() } -> std::convertible_to<std::optional<std::string>>;
};

// The text trimmed of blanks; absent when nothing is left.
std::optional<std::string> presentVersion(std::optional<std::string> version);

// The application's short version ("1.4"), or absent.
template<HasBundleVersions Application>
std::optional<std::string> zr_bundleShortVersion(const Application& application)
{
    return presentVersion(application.bundleShortVersion());
}

// The application's bundle version, its build number ("1042"), or absent.
template<HasBundleVersions Application>
std::optional<std::string> zr_bundleVersion(const Application& application)
{
    return presentVersion(application.bundleVersion());
}

} // namespace BrivelInterface
