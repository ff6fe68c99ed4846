#pragma once

// The panel's texts from the string table "Localizable", each looked up once
// per process with its English default as fallback.
//
//     header->setTitle(localizedText(LocalizedTextKey::titleMultipleApps)); // "These apps can help!"
//
// A looked-up text is used as a format without arguments, as on the
// platform the texts come from: "%%" stands for one "%". Any other
// conversion ("%@", "%d") is kept as written, since there is no argument
// for it to read. The first look-up of each text fixes it for the life of
// the process, so a later change of language shows at the next start.
// Safe from any thread.

#include <string>
#include <string_view>

namespace BrivelExtension {

class ResourceBundle;

inline constexpr std::string_view kLocalizableTable = "Localizable";

enum class LocalizedTextKey {
    // The header title for fewer than 2 rows.
    titleOneApp,
    // The header title for 2 rows or more.
    titleMultipleApps,
    menuTurnOffFor1Day,
    menuTurnOffFor1Week,
    menuSettings,
    menuAskAIAssistant,
};

// The table key ("extension-header-view.title-one-app") and the default
// text ("There's an app for that!").
std::string_view tableKey(LocalizedTextKey key);
std::string_view defaultText(LocalizedTextKey key);

// The text of `key` in the program's bundle, computed once and kept.
const std::string& localizedText(LocalizedTextKey key);

// The look-up and formatting behind `localizedText`, uncached, in `bundle`.
std::string lookUpLocalizedText(const ResourceBundle& bundle, LocalizedTextKey key);

// `format` as a format with no arguments: each "%%" becomes "%", everything
// else stays.
std::string formatWithoutArguments(std::string_view format);

} // namespace BrivelExtension
