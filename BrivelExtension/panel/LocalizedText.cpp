#include "BrivelExtension/panel/LocalizedText.h"

#include "BrivelExtension/resources/ResourceBundle.h"

#include <array>
#include <cstddef>
#include <mutex>

namespace BrivelExtension {

namespace {

struct Entry {
    std::string_view key;
    std::string_view defaultText;
};

constexpr std::array kEntries {
    Entry { "extension-header-view.title-one-app", "There's an app for that!" },
    Entry { "extension-header-view.title-multiple-apps", "These apps can help!" },
    Entry { "extension-header-view.menu.turn-off-for-1-day", "Turn off for 1 day" },
    Entry { "extension-header-view.menu.turn-off-for-1-week", "Turn off for 1 week" },
    Entry { "extension-header-view.menu.settings", "Settings..." },
    Entry { "extension-header-view.menu.ask-ai-assistant", "Ask AI Assistant" },
};

const Entry& entry(LocalizedTextKey key)
{
    return kEntries.at(static_cast<std::size_t>(key));
}

} // namespace

std::string_view tableKey(LocalizedTextKey key)
{
    return entry(key).key;
}

std::string_view defaultText(LocalizedTextKey key)
{
    return entry(key).defaultText;
}

std::string formatWithoutArguments(std::string_view format)
{
    std::string text;
    text.reserve(format.size());
    for (std::size_t index = 0; index < format.size(); ++index) {
        text.push_back(format[index]);
        if (format[index] == '%' && index + 1 < format.size() && format[index + 1] == '%')
            ++index;
    }
    return text;
}

std::string lookUpLocalizedText(const ResourceBundle& bundle, LocalizedTextKey key)
{
    return formatWithoutArguments(bundle.localizedString(tableKey(key), defaultText(key), kLocalizableTable));
}

const std::string& localizedText(LocalizedTextKey key)
{
    static std::array<std::once_flag, kEntries.size()> once;
    static std::array<std::string, kEntries.size()> texts;
    const auto index = static_cast<std::size_t>(key);
    std::call_once(once.at(index), [&] { texts[index] = lookUpLocalizedText(ResourceBundle::main(), key); });
    return texts[index];
}

} // namespace BrivelExtension
