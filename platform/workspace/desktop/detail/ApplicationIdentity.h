#pragma once

// Which logical bundle identifier a desktop executable has: the program
// recognises a few applications by the identifiers of the desktop it was made
// for (the browser it watches, the settings application it waits for), and
// names the others by their desktop-entry id.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::workspace::detail {

inline constexpr std::string_view kChromeIdentifier = "com.google.Chrome";
inline constexpr std::string_view kSettingsIdentifier = "com.apple.systempreferences";

// One installed desktop entry: its id ("org.gnome.Calculator") and what it
// runs.
struct DesktopEntry {
    std::string id;
    std::string name;
    // The executable's file name, from TryExec or the first word of Exec.
    std::string executable;
};

// Parses one .desktop file's text; absent for a hidden entry, one without a
// command, or one that is not an application.
std::optional<DesktopEntry> parseDesktopEntry(std::string id, std::string_view text);

// Every application entry under the XDG data folders ($XDG_DATA_HOME, then
// $XDG_DATA_DIRS), the first of an id winning, keyed by executable name.
std::map<std::string, DesktopEntry> installedDesktopEntries();
// The same under "applications" in each of `dataFolders`, in order. An entry
// that is anything but a regular file of at most 1 MiB (a FIFO, a device, a
// link to one, an oversized file), or cannot be read, is skipped without
// waiting on it, and the entry of its id in a later folder counts; the scan
// logs one warning on the module logger for all it skipped. A link to
// nothing is skipped silently.
std::map<std::string, DesktopEntry> installedDesktopEntries(const std::vector<std::string>& dataFolders);

// The identifier of an executable whose path ends in `executableName`.
std::optional<std::string> bundleIdentifierFor(
    std::string_view executableName, const std::map<std::string, DesktopEntry>& entries);

// Whether some executable has `identifier` (bundleIdentifierFor's answer for
// it): else no process here can have it.
bool isIdentifierOfSomeExecutable(std::string_view identifier, const std::map<std::string, DesktopEntry>& entries);

} // namespace platform::workspace::detail
