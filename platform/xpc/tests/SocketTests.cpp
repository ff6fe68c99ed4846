/*
 * Checks hasSomethingToRead on one end of a fresh Unix stream socket pair after the other end has
 * done nothing, written a byte, closed, or shut down one direction. End of stream counts, since a
 * read then returns zero at once. A peer closing with our bytes unread still counts, while a peer
 * shutting down only its reading side gives us nothing to read.
 */
#include "platform/xpc/detail/Socket.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/socket.h>
#include <unistd.h>

using namespace platform::xpc::detail;

namespace {

// What a connection whose write failed looks for before it makes its
// waiting read try again: anything a read would return at once.
TEST(Socket, TellsWhetherAReadWouldReturnAtOnce)
{
    struct Case {
        const char* name;
        std::function<void(int ours, FileDescriptor& theirs)> act;
        bool expected;
    };
    const Case cases[] = {
        { "nothing sent", [](int, FileDescriptor&) { }, false },
        { "bytes waiting", [](int, FileDescriptor& theirs) { ASSERT_EQ(::write(theirs.get(), "x", 1), 1); }, true },
        { "the peer closed", [](int, FileDescriptor& theirs) { theirs.reset(); }, true },
        { "the peer closed with our bytes unread",
            [](int ours, FileDescriptor& theirs) {
                ASSERT_EQ(::write(ours, "x", 1), 1);
                theirs.reset();
            },
            true },
        { "the peer shut down its writing side",
            [](int, FileDescriptor& theirs) { ASSERT_EQ(::shutdown(theirs.get(), SHUT_WR), 0); }, true },
        { "the peer shut down only its reading side",
            [](int, FileDescriptor& theirs) { ASSERT_EQ(::shutdown(theirs.get(), SHUT_RD), 0); }, false },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        int pair[2];
        // A new pair for each case, so no case sees another's bytes or closed end.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        FileDescriptor ours(pair[0]);
        FileDescriptor theirs(pair[1]);
        testCase.act(ours.get(), theirs);
        EXPECT_EQ(hasSomethingToRead(ours.get()), testCase.expected);
    }
}

} // namespace
