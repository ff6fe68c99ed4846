/*
 * Maps desktop executables to bundle identifiers. parseDesktopEntry turns one .desktop file's text
 * into an id, a name and an executable file name. installedDesktopEntries walks the "applications"
 * folder of each data folder in order, lets the first readable entry of an id win, keys the
 * entries by executable name and logs one warning for everything it skipped. bundleIdentifierFor
 * checks the fixed browser and settings names before that map, and isIdentifierOfSomeExecutable is
 * its reverse test.
 */
#include "platform/workspace/desktop/detail/ApplicationIdentity.h"

#include "logging/Logger.h"
#include "platform/foundation/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

namespace platform::workspace::detail {

namespace {

// A desktop entry holds a few KB, its translations included; this leaves
// room many times over, and an entry past it is no application's.
constexpr std::size_t kMaxDesktopEntryBytes = 1024 * 1024;

// The text after the last '/': "/usr/bin/calc" gives "calc", a path without a slash is returned
// whole, and a trailing slash gives "".
std::string baseName(std::string_view path)
{
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The user folder comes first, from $XDG_DATA_HOME or else $HOME/.local/share, with none when both
// are unset or empty. Then come the ':'-separated $XDG_DATA_DIRS with empty parts dropped. Earlier
// folders win, so this order decides which entry of an id counts.
std::vector<std::string> dataFolders()
{
    std::vector<std::string> folders;
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home)
        folders.emplace_back(home);
    else if (const char* user = std::getenv("HOME"); user && *user)
        folders.push_back(std::string(user) + "/.local/share");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::stringstream stream(list);
    for (std::string folder; std::getline(stream, folder, ':');)
        if (!folder.empty())
            folders.push_back(folder);
    return folders;
}

} // namespace

// Reads line by line and takes keys only inside a [Desktop Entry] group; localised keys such as
// "Name[de]" match none of the names below and are ignored.
std::optional<DesktopEntry> parseDesktopEntry(std::string id, std::string_view text)
{
    DesktopEntry entry { std::move(id), {}, {} };
    std::string exec, tryExec, type;
    bool inMainGroup = false, hidden = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line
            = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A last line without a newline still counts.
        start = end == std::string_view::npos ? text.size() : end + 1;
        // Each group header switches: a later [Desktop Entry] header turns keys back on, and any
        // other header turns them off.
        if (line.starts_with('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        auto equals = line.find('=');
        if (!inMainGroup || equals == std::string_view::npos)
            continue;
        std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
        // Only the spaces next to '=' are trimmed. A key given twice keeps its last value.
        while (!key.empty() && key.back() == ' ')
            key.remove_suffix(1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        if (key == "Exec")
            exec = value;
        else if (key == "TryExec")
            tryExec = value;
        else if (key == "Type")
            type = value;
        else if (key == "Name")
            entry.name = value;
        else if (key == "Hidden" || key == "NoDisplay")
            hidden = hidden || (key == "Hidden" && value == "true");
    }
    if (hidden || type != "Application")
        return std::nullopt;
    // TryExec, when present, names the executable instead of Exec.
    std::string command = tryExec;
    if (command.empty()) {
        // The first word of Exec that is not `env` or an assignment; words
        // may be quoted, with backslash escapes inside the quotes.
        std::vector<std::string> words(1);
        bool quoted = false;
        for (std::size_t i = 0; i < exec.size(); ++i) {
            char c = exec[i];
            if (quoted && c == '\\' && i + 1 < exec.size())
                words.back() += exec[++i];
            else if (c == '"')
                quoted = !quoted;
            else if (c == ' ' && !quoted) {
                if (!words.back().empty())
                    words.emplace_back();
            } else
                words.back() += c;
        }
        for (const auto& word : words) {
            // Any word containing '=' is skipped. An Exec made only of such words leaves the
            // command empty and the entry absent.
            if (word.empty() || baseName(word) == "env" || word.find('=') != std::string::npos)
                continue;
            command = word;
            break;
        }
    }
    if (command.empty())
        return std::nullopt;
    // Only the file name is kept, so entries whose commands differ only in their folders share one
    // executable.
    entry.executable = baseName(command);
    return entry;
}

std::map<std::string, DesktopEntry> installedDesktopEntries()
{
    return installedDesktopEntries(dataFolders());
}

std::map<std::string, DesktopEntry> installedDesktopEntries(const std::vector<std::string>& dataFolders)
{
    using platform::foundation::RegularFileError;
    // byExecutable keeps the first entry of each executable; seenIds holds the ids already taken.
    std::map<std::string, DesktopEntry> byExecutable;
    std::map<std::string, bool> seenIds;
    std::size_t skipped = 0;
    std::string firstSkipped;
    for (const auto& folder : dataFolders) {
        std::error_code error;
        std::filesystem::path applications = std::filesystem::path(folder) / "applications";
        // A missing folder sets the error and yields no entries; an error during iteration ends
        // that folder's walk.
        for (std::filesystem::recursive_directory_iterator it(applications, error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().extension() != ".desktop")
                continue;
            // Entries in subfolders have ids with '-' for '/'.
            std::string id
                = std::filesystem::relative(it->path(), applications, error).replace_extension().string();
            for (auto& c : id)
                if (c == '/')
                    c = '-';
            if (seenIds.contains(id))
                continue;
            std::string text;
            try {
                text = platform::foundation::readRegularFile(it->path(), kMaxDesktopEntryBytes).bytes;
            } catch (const RegularFileError& refusal) {
                // A link to nothing is no entry, as a missing file is.
                if (refusal.failure() != RegularFileError::Failure::cannotOpen
                    || refusal.systemCode() != ENOENT) {
                    // Every refusal is counted, but only the first one's path and reason go into
                    // the warning.
                    if (skipped++ == 0)
                        firstSkipped = it->path().string() + " (" + refusal.localizedDescription() + ")";
                }
                // The entry of the same id in a later folder, if any, counts.
                continue;
            }
            // Marked only after a successful read, so a refused entry lets a later folder's entry
            // of the same id count. A read entry that parses to nothing still takes its id, so it
            // masks later folders' entries of that id.
            seenIds[id] = true;
            // try_emplace keeps an earlier entry for the same executable.
            if (auto entry = parseDesktopEntry(id, text))
                byExecutable.try_emplace(entry->executable, std::move(*entry));
        }
    }
    // One line for the whole scan, however many entries were skipped.
    if (skipped > 0) {
        Tracewell::Logger::module()->log(Tracewell::LogLevel::warning,
            "Skipped " + std::to_string(skipped) + " desktop entries, not regular files of at most "
                + std::to_string(kMaxDesktopEntryBytes) + " bytes or unreadable; the first: " + firstSkipped);
    }
    return byExecutable;
}

std::optional<std::string> bundleIdentifierFor(
    std::string_view executableName, const std::map<std::string, DesktopEntry>& entries)
{
    // Checked before the entries, so an installed entry cannot give these executables another
    // identifier; matches are exact, so "chromium-helper" gets none.
    static constexpr std::string_view kChrome[] = { "chromium", "chromium-browser", "chrome", "google-chrome",
        "google-chrome-stable", "google-chrome-beta", "google-chrome-unstable" };
    static constexpr std::string_view kSettings[]
        = { "gnome-control-center", "systemsettings", "systemsettings5", "xfce4-settings-manager",
              "cinnamon-settings", "mate-control-center", "unity-control-center" };
    for (auto name : kChrome)
        if (executableName == name)
            return std::string(kChromeIdentifier);
    for (auto name : kSettings)
        if (executableName == name)
            return std::string(kSettingsIdentifier);
    if (auto found = entries.find(std::string(executableName)); found != entries.end())
        return found->second.id;
    return std::nullopt;
}

// The two fixed identifiers are true with no entries; any other identifier costs a linear scan
// over the entry ids.
bool isIdentifierOfSomeExecutable(std::string_view identifier, const std::map<std::string, DesktopEntry>& entries)
{
    if (identifier == kChromeIdentifier || identifier == kSettingsIdentifier)
        return true;
    return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) { return entry.second.id == identifier; });
}

} // namespace platform::workspace::detail
