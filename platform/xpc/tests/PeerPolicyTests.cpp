/*
 * Checks a same-user peer policy, alone and with an executable allow-list, against the test
 * process itself, a peer claiming another user ID, and a process ID that names no running process.
 * Each case goes through both refusalReason and accepts, so they must agree: a reason is given
 * exactly when the peer is refused.
 */
#include "platform/xpc/PeerPolicy.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace platform::xpc;

TEST(PeerPolicy, AcceptsOnlyWhatItAllows)
{
    PeerCredentials self { ::getpid(), ::geteuid(), ::getegid() };
    PeerCredentials otherUser { ::getpid(), ::geteuid() + 1, ::getegid() };
    // A process that does not exist has no executable to check.
    PeerCredentials vanished { 0x7ffffff0, ::geteuid(), ::getegid() };
    // The test binary's real path; the case listing /proc/self/exe instead expects a link in the
    // allow-list to match the same executable.
    auto ownExecutable = std::filesystem::read_symlink("/proc/self/exe");
    struct Case {
        const char* name;
        PeerPolicy policy;
        PeerCredentials peer;
        bool accepted;
    };
    const Case cases[] = {
        { "same user", PeerPolicy::sameUser(), self, true },
        { "another user", PeerPolicy::sameUser(), otherUser, false },
        { "allowed executable", PeerPolicy::sameUser().requiringExecutable({ ownExecutable }), self, true },
        { "allowed through a link", PeerPolicy::sameUser().requiringExecutable({ "/proc/self/exe" }), self, true },
        { "other executable", PeerPolicy::sameUser().requiringExecutable({ "/usr/bin/true" }), self, false },
        { "empty allow-list", PeerPolicy::sameUser().requiringExecutable({}), self, false },
        { "allowed executable, another user", PeerPolicy::sameUser().requiringExecutable({ ownExecutable }),
            otherUser, false },
        { "process gone", PeerPolicy::sameUser().requiringExecutable({ ownExecutable }), vanished, false },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto reason = testCase.policy.refusalReason(testCase.peer);
        // On failure, prints the refusal reason, or nothing when there was none.
        EXPECT_EQ(!reason, testCase.accepted) << reason.value_or("");
        EXPECT_EQ(testCase.policy.accepts(testCase.peer), testCase.accepted);
    }
}
