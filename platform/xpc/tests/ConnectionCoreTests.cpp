#include "platform/xpc/detail/ConnectionCore.h"

#include "TestSupport.h"
#include "platform/xpc/XPCError.h"
#include "platform/xpc/detail/Frame.h"
#include "platform/xpc/detail/FrameReader.h"
#include "platform/xpc/detail/Runtime.h"
#include "platform/xpc/detail/Socket.h"

#include <boost/asio/local/connect_pair.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace platform::xpc;
using namespace platform::xpc::detail;
using namespace platform::xpc::testing;

namespace {

using Socket = boost::asio::local::stream_protocol::socket;

// The next whole frame that arrives on `socket`, read with blocking reads.
std::optional<Frame> readFrame(int socket, FrameReader& reader)
{
    for (;;) {
        if (auto body = reader.nextFrame())
            return decodeFrameBody(*body);
        auto space = reader.space();
        auto length = ::recv(socket, space.data(), space.size(), 0);
        if (length <= 0)
            return std::nullopt;
        reader.commit(static_cast<std::size_t>(length));
    }
}

} // namespace

// Regression guard: once a write fails (the peer has gone), the connection
// ends only when its read reaches the end of the stream, so that the frames
// the peer sent before it went are still delivered and the connection ends
// for the peer's reason. A read that waits for an event the reactor misses
// would leave the connection open, and its calls unanswered, for good: the
// failed write itself makes the connection look at its read side.
//
// The test makes the reactor miss everything: the connection's descriptor is
// pointed (dup3) at a second socket that epoll does not watch, so the
// waiting read is never woken, and only that look reads the peer's reply and
// its end.
TEST(ConnectionCore, AFailedWriteDeliversWhatThePeerSentBeforeItWentAndEnds)
{
    auto& context = Runtime::shared().nextContext();
    Socket ours(context);
    Socket firstPeer(context);
    boost::asio::local::connect_pair(ours, firstPeer);
    int unwatched[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, unwatched), 0);
    FileDescriptor replacement(unwatched[0]);
    FileDescriptor peer(unwatched[1]);
    ASSERT_EQ(::dup3(replacement.get(), ours.native_handle(), O_CLOEXEC), ours.native_handle());
    replacement.reset();

    auto core = ConnectionCore::accepted(
        std::move(ours), PeerCredentials { ::getpid(), ::geteuid(), ::getegid() }, 1024 * 1024, ConnectionSlot());
    auto ended = std::make_shared<Mailbox<bool>>();
    core->setInvalidationHandler([ended] { ended->put(true); });
    core->setRemoteObjectInterface(Interface("Peer", { "question", "goodbye" }));
    core->resume();
    // The connection's first read waits once this refused call's outcome,
    // posted to the connection's strand after its start, has come.
    auto refused = std::make_shared<Mailbox<CallResult>>();
    core->call("unknown", {}, [refused](CallResult result) { refused->put(std::move(result)); }, nullptr);
    auto refusal = refused->take();
    ASSERT_TRUE(refusal && std::holds_alternative<DroppedReply>(*refusal));

    auto answered = std::make_shared<Mailbox<CallResult>>();
    core->call("question", bytes("?"), [answered](CallResult result) { answered->put(std::move(result)); }, nullptr);
    FrameReader reader;
    auto call = readFrame(peer.get(), reader);
    ASSERT_TRUE(call && std::holds_alternative<CallFrame>(*call));
    // The peer answers and goes.
    auto reply = encodeReplyFrame(std::get<CallFrame>(*call).callIdentifier, bytes("answer"), nullptr);
    ASSERT_EQ(::send(peer.get(), reply.data(), reply.size(), MSG_NOSIGNAL), static_cast<ssize_t>(reply.size()));
    ::shutdown(peer.get(), SHUT_RDWR);

    auto dropped = std::make_shared<Mailbox<CallResult>>();
    core->call("goodbye", bytes("!"), [dropped](CallResult result) { dropped->put(std::move(result)); }, nullptr);

    auto answer = answered->take();
    ASSERT_TRUE(answer) << "the reply the peer sent before it went was never read";
    ASSERT_TRUE(std::holds_alternative<Reply>(*answer));
    EXPECT_EQ(text(*std::get<Reply>(*answer).data), "answer");
    auto unanswered = dropped->take();
    ASSERT_TRUE(unanswered && std::holds_alternative<DroppedReply>(*unanswered));
    const auto& reason = *std::get<DroppedReply>(*unanswered).reason;
    EXPECT_TRUE(isXPCError(reason, XPCErrorCode::connectionInvalid)) << reason.localizedDescription();
    EXPECT_NE(reason.localizedDescription().find("the peer closed the connection"), std::string::npos)
        << reason.localizedDescription();
    EXPECT_TRUE(ended->take()) << "the connection did not end at the end of the stream";
    core->invalidate(ConnectionCore::Notify::silently);
}
