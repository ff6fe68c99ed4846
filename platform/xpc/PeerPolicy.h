#pragma once

// PeerPolicy: which processes a listener accepts, the stand-in for checking a
// peer's code signature against a requirement.
//
// The default accepts only processes of the same user. A policy can also
// require the peer's executable (as /proc/<pid>/exe names it) to be one of
// the given paths; paths are compared after resolving symbolic links, and an
// executable that was replaced or deleted since it started never matches.
// Policies are plain values, safe to copy and to evaluate from any thread.
//
//     auto policy = PeerPolicy::sameUser().requiringExecutable({"/usr/libexec/brivel/peer"});
//     listener->setPeerPolicy(policy);
//     if (auto reason = policy.refusalReason(credentials)) log(*reason);

#include "platform/xpc/PeerCredentials.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::xpc {

class PeerPolicy {
public:
    // Accepts processes whose user is this process's effective user.
    static PeerPolicy sameUser();

    // The same policy that also requires one of `executables`. An empty list
    // accepts no process.
    PeerPolicy requiringExecutable(std::vector<std::filesystem::path> executables) const;

    // None when the peer is accepted; otherwise why it is refused, for logs.
    std::optional<std::string> refusalReason(const PeerCredentials& peer) const;
    bool accepts(const PeerCredentials& peer) const { return !refusalReason(peer); }

private:
    explicit PeerPolicy(uid_t user)
        : m_user(user)
    {
    }

    uid_t m_user;
    std::optional<std::vector<std::filesystem::path>> m_executables;
};

} // namespace platform::xpc
