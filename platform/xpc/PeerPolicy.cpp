#include "platform/xpc/PeerPolicy.h"

#include <system_error>
#include <unistd.h>

namespace platform::xpc {
namespace {

    // The resolved path of `path`, or the path itself when it cannot be
    // resolved (it then matches nothing that exists).
    std::filesystem::path resolved(const std::filesystem::path& path)
    {
        std::error_code error;
        auto result = std::filesystem::canonical(path, error);
        return error ? path : result;
    }

} // namespace

PeerPolicy PeerPolicy::sameUser() { return PeerPolicy(::geteuid()); }

PeerPolicy PeerPolicy::requiringExecutable(std::vector<std::filesystem::path> executables) const
{
    PeerPolicy policy = *this;
    policy.m_executables = std::move(executables);
    return policy;
}

std::optional<std::string> PeerPolicy::refusalReason(const PeerCredentials& peer) const
{
    if (peer.userIdentifier != m_user) {
        return "process " + std::to_string(peer.processIdentifier) + " runs as user "
            + std::to_string(peer.userIdentifier) + ", not " + std::to_string(m_user);
    }
    if (!m_executables)
        return std::nullopt;

    // The kernel's link names the executable the process runs now, with
    // " (deleted)" appended when the file was removed, so a replaced binary
    // never matches.
    std::error_code error;
    auto executable
        = std::filesystem::read_symlink("/proc/" + std::to_string(peer.processIdentifier) + "/exe", error);
    if (error) {
        return "the executable of process " + std::to_string(peer.processIdentifier)
            + " cannot be read: " + error.message();
    }
    for (const auto& allowed : *m_executables) {
        if (resolved(allowed) == executable)
            return std::nullopt;
    }
    return "process " + std::to_string(peer.processIdentifier) + " runs " + executable.string()
        + ", which the policy does not allow";
}

} // namespace platform::xpc
