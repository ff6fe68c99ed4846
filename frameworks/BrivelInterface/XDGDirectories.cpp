/*
 * Finds the config and state folders from the XDG variables. Without them it falls back to a home
 * folder taken from $HOME, then from the password database, then from the working directory. Each
 * call reads the environment again; nothing is cached.
 */
#include "frameworks/BrivelInterface/XDGDirectories.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace BrivelInterface {

namespace {

// Returns an empty path for a value that is unset, empty or relative, so callers only test empty()
// to fall back. For example, XDG_STATE_HOME=state gives {}.
std::filesystem::path absoluteFromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return {};
    std::filesystem::path path(value);
    return path.is_absolute() ? path : std::filesystem::path();
}

std::filesystem::path homeDirectory()
{
    if (auto home = absoluteFromEnvironment("HOME"); !home.empty())
        return home;
    // sysconf returns -1 when the system sets no bound, and 16384 bytes is used instead. If the
    // entry needs more room than that, getpwuid_r fails and the working directory is used.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    // No home at all: the files go where the process runs rather than nowhere.
    return std::filesystem::current_path();
}

} // namespace

std::filesystem::path configHome()
{
    if (auto path = absoluteFromEnvironment("XDG_CONFIG_HOME"); !path.empty())
        return path;
    return homeDirectory() / ".config";
}

std::filesystem::path stateHome()
{
    if (auto path = absoluteFromEnvironment("XDG_STATE_HOME"); !path.empty())
        return path;
    return homeDirectory() / ".local" / "state";
}

std::filesystem::path storeConfigDirectory() { return configHome() / "brivel"; }
std::filesystem::path storeStateDirectory() { return stateHome() / "brivel"; }

} // namespace BrivelInterface
