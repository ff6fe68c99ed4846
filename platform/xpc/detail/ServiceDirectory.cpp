#include "platform/xpc/detail/ServiceDirectory.h"

#include "platform/xpc/XPCError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::xpc::detail {
namespace {

    constexpr std::size_t kMaximumServiceNameLength = 100;

    [[noreturn]] void failUnsafe(const std::filesystem::path& directory, const std::string& why)
    {
        throw makeXPCError(XPCErrorCode::unsafeSocketDirectory,
            "the socket directory " + directory.string() + " is not safe: " + why);
    }

    void checkStat(const std::filesystem::path& directory, const struct stat& status)
    {
        if (!S_ISDIR(status.st_mode))
            failUnsafe(directory, "it is not a directory");
        if (status.st_uid != ::geteuid())
            failUnsafe(directory, "it belongs to user " + std::to_string(status.st_uid));
        if ((status.st_mode & 077) != 0)
            failUnsafe(directory, "group or others have access to it");
    }

} // namespace

std::filesystem::path socketDirectory()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return std::filesystem::path(runtime) / "brivel-xpc";
    return std::filesystem::path("/tmp") / ("brivel-xpc-" + std::to_string(::geteuid()));
}

bool checkSocketDirectory(const std::filesystem::path& directory)
{
    struct stat status { };
    // lstat: a symbolic link in place of the directory could point anywhere.
    if (::lstat(directory.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return false;
        failUnsafe(directory, std::strerror(errno));
    }
    checkStat(directory, status);
    return true;
}

void prepareSocketDirectory(const std::filesystem::path& directory)
{
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        throw makeXPCError(XPCErrorCode::systemError,
            "cannot make the socket directory " + directory.string() + ": " + std::strerror(errno));
    }
    if (!checkSocketDirectory(directory))
        failUnsafe(directory, "it vanished while being made");
}

void validateServiceName(std::string_view name)
{
    auto valid = !name.empty() && name.size() <= kMaximumServiceNameLength && name.front() != '.';
    for (char c : name) {
        if (!valid)
            break;
        valid = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
            || c == '-';
    }
    if (!valid) {
        throw makeXPCError(XPCErrorCode::invalidServiceName,
            "\"" + std::string(name) + "\" is not a service name (1 to "
                + std::to_string(kMaximumServiceNameLength)
                + " letters, digits, '.', '_' or '-', not starting with '.')");
    }
}

std::filesystem::path socketPath(const std::filesystem::path& directory, std::string_view name)
{
    auto path = directory / (std::string(name) + ".sock");
    if (path.native().size() >= sizeof(sockaddr_un::sun_path)) {
        throw makeXPCError(XPCErrorCode::invalidServiceName,
            "the socket path " + path.string() + " is too long for a Unix domain socket");
    }
    return path;
}

std::filesystem::path lockPath(const std::filesystem::path& directory, std::string_view name)
{
    return directory / (std::string(name) + ".lock");
}

} // namespace platform::xpc::detail
