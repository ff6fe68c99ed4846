#pragma once

// QVXGlobals: the flags that the store's programs share, kept in the shared
// defaults file, configHome()/brivel/shared-defaults.json.
//
// Every read goes to the file and every write replaces it under its lock
// (see LockedJSONFile), so a value set by one program is seen by the others
// at their next read, two programs writing different values lose neither,
// and values survive restarts. A missing, damaged or unreadable file reads as
// the defaults (false, no date); a damaged one is reported once and kept
// aside by the next write. A write that cannot be stored is logged as an
// error and changes nothing: callers treat the flags as plain properties.
//
// Callable from any thread. Reads and writes do file I/O (a write flushes to
// disk), so call them for user actions and start-up, not in a tight loop.
//
//     BrivelInterface::QVXGlobals::setIsBrivelSearchExtensionAccessibilityAllowed(true);
//     if (auto until = BrivelInterface::QVXGlobals::brivelExtensionTurnedOffUntilDate()) ...

#include "platform/foundation/Date.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace BrivelInterface {

// The key under which the accessibility-status notification's user info
// carries the accessibility flag.
inline constexpr std::string_view QVXUserDefaultsBrivelSearchExtensionAccessibilityAllowed
    = "QVXUserDefaultsBrivelSearchExtensionAccessibilityAllowed";

class QVXGlobals {
public:
    QVXGlobals() = delete;

    // Whether the search extension holds the accessibility grant, as last
    // stored; false when never stored.
    static bool isBrivelSearchExtensionAccessibilityAllowed();
    static void setIsBrivelSearchExtensionAccessibilityAllowed(bool allowed);

    // The end of the period for which the user turned the extension off;
    // absent when never turned off. Setting it absent removes it.
    static std::optional<platform::foundation::Date> brivelExtensionTurnedOffUntilDate();
    static void setBrivelExtensionTurnedOffUntilDate(std::optional<platform::foundation::Date> date);

    // The shared defaults file, under the current $XDG_CONFIG_HOME.
    static std::filesystem::path settingsFilePath();
};

} // namespace BrivelInterface
