/*
 * Implements the bundle: the constructor turns the preferred locales into an ordered list of
 * .lproj folder names, and main() builds one bundle from the executable path read from
 * /proc/self/exe. The look-ups build paths under the directory and reread the JSON files on every
 * call. readResource swallows read failures, so localizedString falls back to the given value and
 * color answers none. An empty directory makes every look-up answer its default.
 */
#include "BrivelExtension/resources/ResourceBundle.h"

#include "BrivelExtension/resources/Files.h"
#include "BrivelExtension/resources/UserLocale.h"

#include "platform/foundation/RegularFile.h"

#include <algorithm>
#include <system_error>

namespace BrivelExtension {

namespace {

constexpr std::string_view kResourceFolder = "share/BrivelExtension";
constexpr std::string_view kColorsFile = "Colors.json";

// A table or the colours as JSON; none when missing, malformed or refused,
// which the look-ups answer as they answer a missing file.
std::optional<boost::json::value> readResource(const std::filesystem::path& file)
{
    try {
        // A refused file (not regular, too large, unreadable) becomes none here, so look-ups treat
        // it like a missing one.
        return readJSONFile(file, ResourceBundle::kMaxFileBytes);
    } catch (const platform::foundation::RegularFileError&) {
        return std::nullopt;
    }
}

std::filesystem::path executablePath()
{
    std::error_code error;
    // On failure the path is empty, which findResourceDirectory answers with none, so main() ends
    // up with an empty directory.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

} // namespace

ResourceBundle::ResourceBundle(std::filesystem::path directory, std::vector<std::string> preferredLocales)
    : m_directory(std::move(directory))
{
    for (const auto& locale : preferredLocales) {
        // For ["en_US", "en_GB"] the folders become en_US, en, en_GB: each locale is followed by
        // its language, and a repeated "en" is skipped.
        for (auto folder : { canonicalLocaleIdentifier(locale), languageCode(locale) }) {
            if (!folder.empty() && std::find(m_tableFolders.begin(), m_tableFolders.end(), folder) == m_tableFolders.end())
                m_tableFolders.push_back(std::move(folder));
        }
    }
}

const ResourceBundle& ResourceBundle::main()
{
    // The static local is initialized once, on the first call, even when several threads call at
    // once.
    static const ResourceBundle bundle(
        findResourceDirectory(executablePath()).value_or(std::filesystem::path()), preferredLocaleIdentifiers());
    return bundle;
}

std::optional<std::filesystem::path> ResourceBundle::findResourceDirectory(const std::filesystem::path& executable)
{
    if (executable.empty())
        return std::nullopt;
    // Climbs from the executable's folder: /usr/bin/BrivelExtension tries
    // /usr/bin/share/BrivelExtension, then /usr/share/BrivelExtension.
    for (auto folder = executable.parent_path();; folder = folder.parent_path()) {
        std::error_code error;
        auto candidate = folder / kResourceFolder;
        // With the error_code overload a failing check counts as "not a directory" instead of
        // throwing.
        if (std::filesystem::is_directory(candidate, error))
            return candidate;
        // Stops after the root, whose parent is itself, or after the empty parent of a bare
        // relative name.
        if (folder == folder.parent_path() || folder.empty())
            return std::nullopt;
    }
}

std::optional<std::filesystem::path> ResourceBundle::path(std::string_view name, std::string_view extension) const
{
    if (m_directory.empty() || name.empty())
        return std::nullopt;
    auto file = m_directory / std::string(name);
    // Appended with +=, so ("a.b", "json") gives a.b.json and a name's own dot is kept.
    if (!extension.empty())
        file += "." + std::string(extension);
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    return file;
}

std::string ResourceBundle::localizedString(std::string_view key, std::string_view value, std::string_view table) const
{
    if (m_directory.empty())
        return std::string(value);
    // Folders are tried in preference order; a missing table, a table lacking the key, or a value
    // that is not a string moves on to the next folder.
    for (const auto& folder : m_tableFolders) {
        auto file = m_directory / (folder + ".lproj") / (std::string(table) + ".json");
        auto contents = readResource(file);
        if (!contents || !contents->is_object())
            continue;
        const auto* text = contents->as_object().if_contains(key);
        if (text && text->is_string())
            return std::string(text->as_string());
    }
    return std::string(value);
}

std::optional<DynamicColor> ResourceBundle::color(std::string_view name) const
{
    if (m_directory.empty())
        return std::nullopt;
    // Colors.json is read anew on every call.
    auto contents = readResource(m_directory / kColorsFile);
    if (!contents || !contents->is_object())
        return std::nullopt;
    const auto* entry = contents->as_object().if_contains(name);
    if (!entry || !entry->is_object())
        return std::nullopt;
    // Both appearances must be present and parse, or the whole colour is none; one never stands in
    // for the other.
    auto variant = [&](std::string_view appearance) -> std::optional<Rgba> {
        const auto* text = entry->as_object().if_contains(appearance);
        if (!text || !text->is_string())
            return std::nullopt;
        return parseHexColor(text->as_string());
    };
    auto light = variant("light");
    auto dark = variant("dark");
    if (!light || !dark)
        return std::nullopt;
    return DynamicColor { *light, *dark };
}

} // namespace BrivelExtension
