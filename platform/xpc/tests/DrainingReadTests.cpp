#include "platform/xpc/detail/DrainingRead.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <utility>
#include <vector>

using namespace platform::xpc::detail;

namespace {

using Socket = boost::asio::local::stream_protocol::socket;
using ErrorCode = boost::system::error_code;

// Regression: a read that came back shorter than its buffer told the
// reactor that the socket was empty, and the next read waited for the next
// event. When the peer's last bytes and its hang-up arrived together, the
// short read took the bytes and the hang-up's only event was spent: the
// end of the stream was never seen, and the connection stayed "open" for
// good. The context runs only on this thread, so the read is queued with
// nothing there before the bytes and the end arrive, both in one event.
TEST(DrainingRead, SeesAnEndThatArrivesTogetherWithTheLastBytes)
{
    enum class End { close, closeWithUnreadBytes, shutdownForWriting };
    struct Case {
        const char* name;
        End end;
        boost::system::error_code expected;
    };
    const Case cases[] = {
        { "the peer closes", End::close, boost::asio::error::eof },
        { "the peer closes with bytes of ours unread", End::closeWithUnreadBytes, boost::asio::error::connection_reset },
        { "the peer shuts down its writing side", End::shutdownForWriting, boost::asio::error::eof },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        boost::asio::io_context context(1);
        auto strand = boost::asio::make_strand(context);
        Socket ours(context);
        Socket theirs(context);
        boost::asio::local::connect_pair(ours, theirs);
        DrainingReactor reactor(ours);
        std::array<std::uint8_t, 64> buffer {};
        std::vector<std::pair<ErrorCode, std::size_t>> reads;
        std::function<void()> readNext = [&] {
            asyncReadDraining(ours, reactor, buffer, strand, [&](const ErrorCode& error, std::size_t length) {
                reads.emplace_back(error, length);
                if (!error)
                    readNext();
            });
        };
        readNext();
        context.poll();
        ASSERT_TRUE(reads.empty()) << "nothing was there to read";

        if (testCase.end == End::closeWithUnreadBytes) {
            ASSERT_EQ(::send(ours.native_handle(), "x", 1, MSG_NOSIGNAL), 1);
        }
        ASSERT_EQ(::send(theirs.native_handle(), "0123456789", 10, MSG_NOSIGNAL), 10);
        if (testCase.end == End::shutdownForWriting)
            theirs.shutdown(Socket::shutdown_send);
        else
            theirs.close();

        // Bounded: a read that misses the end waits for ever.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (reads.size() < 2 && std::chrono::steady_clock::now() < deadline)
            context.run_one_for(std::chrono::milliseconds(50));
        ASSERT_EQ(reads.size(), 2u) << "the read after the last bytes never ended";
        EXPECT_FALSE(reads[0].first);
        EXPECT_EQ(reads[0].second, 10u);
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 10), "0123456789");
        EXPECT_EQ(reads[1].first, testCase.expected) << reads[1].first.message();
    }
}

} // namespace
