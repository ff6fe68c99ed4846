#pragma once

// ResourceBundle: the folder of the program's resources, and the look-ups
// the panel makes in it: files by name and extension, the string tables,
// the named colours.
//
// The program's own bundle (`main()`) is the folder "share/BrivelExtension"
// beside the executable's folder or one of its ancestors: installed as
// <prefix>/bin/BrivelExtension with <prefix>/share/BrivelExtension, and in a
// build tree, where every executable lies below the build folder and the
// resources are copied to <build>/share/BrivelExtension. No path of the
// machine that built the program is compiled in.
//
// Layout of the folder:
//   <name>.<extension>                  files such as "ChromeSuggestions.json"
//                                       and the images ("CloseButton.png")
//   <locale>.lproj/<table>.json         string tables: one JSON object of texts
//   Colors.json                         named colours: {"name": {"light":
//                                       "#RRGGBBAA", "dark": "#RRGGBBAA"}}
//
//     const auto& bundle = ResourceBundle::main();
//     auto title = bundle.localizedString("extension-header-view.title-one-app", "There's an app for that!", "Localizable");
//
// A missing folder, file, table, key or colour is an absence, never an
// error: the look-ups answer the default or nothing. So is a file that
// cannot be read, or is anything but a regular file of at most
// `kMaxFileBytes`. Immutable after construction, so safe from any thread;
// files are read at each look-up.

#include "BrivelExtension/resources/DynamicColor.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace BrivelExtension {

class ResourceBundle {
public:
    // The most the bundle's files read whole (tables, colours, patterns) may
    // hold: they are a few KB each, and one far past that is no resource of
    // the program's.
    static constexpr std::size_t kMaxFileBytes = 1024 * 1024;

    // A bundle over `directory`, whose string tables are looked up for
    // `preferredLocales` in order, each also by its language code.
    ResourceBundle(std::filesystem::path directory, std::vector<std::string> preferredLocales);

    // The program's bundle, found once on first use from the executable's
    // path and the user's languages (UserLocale.h). When no folder is found
    // its look-ups find nothing.
    static const ResourceBundle& main();

    // "share/BrivelExtension" in the folder of `executable` or the nearest of
    // its ancestors that has one; none when no folder up to the root has it.
    static std::optional<std::filesystem::path> findResourceDirectory(const std::filesystem::path& executable);

    const std::filesystem::path& directory() const { return m_directory; }

    // The regular file <name>.<extension> of the bundle, when it exists.
    std::optional<std::filesystem::path> path(std::string_view name, std::string_view extension) const;

    // The text of `key` in the string table `table` of the most preferred
    // language that has the key; `value` when none has it, or when a table is
    // missing or is not a JSON object of texts.
    std::string localizedString(std::string_view key, std::string_view value, std::string_view table) const;

    // The named colour, when "Colors.json" defines it with valid values.
    std::optional<DynamicColor> color(std::string_view name) const;

private:
    std::filesystem::path m_directory;
    std::vector<std::string> m_tableFolders;
};

} // namespace BrivelExtension
