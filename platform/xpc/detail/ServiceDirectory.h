#pragma once

// Where named services keep their sockets, and the checks that keep that
// place private to the user.
//
// The directory is "$XDG_RUNTIME_DIR/brivel-xpc" when that variable holds an
// absolute path, else "/tmp/brivel-xpc-<euid>". It is trusted only while it is
// a real directory (not a link) owned by the effective user with no access
// for group or others; anything else fails with
// `XPCErrorCode::unsafeSocketDirectory`.

#include <filesystem>
#include <string_view>

namespace platform::xpc::detail {

// The directory for this process's environment, read at each call.
std::filesystem::path socketDirectory();

// Makes the directory (mode 0700) when missing and checks it. Throws.
void prepareSocketDirectory(const std::filesystem::path& directory);

// Checks an existing directory; returns false when there is none. Throws
// when it exists but is not safe.
bool checkSocketDirectory(const std::filesystem::path& directory);

// Fails with `XPCErrorCode::invalidServiceName` unless `name` is 1 to 100
// characters of letters, digits, '.', '_' and '-' that does not start with '.'.
void validateServiceName(std::string_view name);

// "<directory>/<name>.sock" and "<directory>/<name>.lock"; validate first.
std::filesystem::path socketPath(const std::filesystem::path& directory, std::string_view name);
std::filesystem::path lockPath(const std::filesystem::path& directory, std::string_view name);

} // namespace platform::xpc::detail
