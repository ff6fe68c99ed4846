/*
 * Tests the console, debug-only and default destinations by sending standard output into a
 * temporary file and comparing the exact bytes written: a mark for the level, the system name in
 * brackets, a colon and the message. Tests that touch process-wide state, either the default list
 * or a standard output that has been switched to a pipe, run inside EXPECT_EXIT so that a child
 * process holds that state.
 */
#include "logging/Logger.h"
#include "logging/LoggerDestinations.h"

#include "CapturedStdout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace Tracewell;

TEST(Console, WritesMarkSystemAndMessagePerLevel)
{
    struct Case {
        LogLevel level;
        std::string expected;
    };
    // verbose and info share a two-space mark, while each higher level has its own byte sequence
    // in front of the brackets.
    Case const cases[] = {
        { LogLevel::verbose, "  [IPCCore]: started\n" },
        { LogLevel::info, "  [IPCCore]: started\n" },
        { LogLevel::valuableInfo, "\xF0\x9F\x93\x9D[IPCCore]: started\n" },
        { LogLevel::warning, "\xE2\x9A\xA0\xEF\xB8\x8F[IPCCore]: started\n" },
        { LogLevel::error, "\xF0\x9F\x9A\xA8[IPCCore]: started\n" },
    };
    auto logger = Logger::create("IPCCore", { std::make_shared<LoggerDestinations::Console>(LogLevel::verbose) });
    for (auto const& c : cases) {
        // A fresh capture for each case, so text() returns only this case's line.
        CapturedStdout captured;
        logger->log(c.level, "started");
        EXPECT_EQ(captured.text(), c.expected) << rawValue(c.level);
    }
}

TEST(Console, ReceivesOnlyLinesAtOrAboveItsMinimum)
{
    // With a warning minimum the valuableInfo line is dropped, and only the two later lines
    // appear, in call order.
    auto logger = Logger::create("s", { std::make_shared<LoggerDestinations::Console>(LogLevel::warning) });
    CapturedStdout captured;
    logger->log(LogLevel::valuableInfo, "no");
    logger->log(LogLevel::warning, "yes");
    logger->log(LogLevel::error, "yes");
    EXPECT_EQ(captured.text(), "\xE2\x9A\xA0\xEF\xB8\x8F[s]: yes\n\xF0\x9F\x9A\xA8[s]: yes\n");
}

TEST(Console, ConcurrentLinesStayWhole)
{
    auto logger = Logger::create("t", { std::make_shared<LoggerDestinations::Console>(LogLevel::verbose) });
    CapturedStdout captured;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                logger->log(LogLevel::info, std::string(50, static_cast<char>('a' + t)));
        });
    for (auto& thread : threads)
        thread.join();
    auto const text = captured.text();
    size_t lines = 0;
    for (size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        auto line = text.substr(start, end - start);
        // A whole line is 57 bytes: a two-byte mark, "[t]: " (5 bytes) and the 50 repeated
        // characters. A line that mixed in text from another thread would differ in length or
        // content.
        ASSERT_EQ(line.size(), 2 + 5 + 50);
        // All 50 payload characters must equal the first one, so no two threads' text shares a
        // line.
        EXPECT_EQ(line.substr(7), std::string(50, line[7]));
        ++lines;
        start = end + 1;
    }
    // 4 threads of 200 lines each make 800 lines, with none lost or merged.
    EXPECT_EQ(lines, 800u);
}

// Regression: on a pipe, where standard output is block-buffered, a server's
// error line ("closing the connection of PID:...") stayed in the buffer while
// the server went on, unseen by whoever read its output.
TEST(Console, FlushesWarningsAndWhatCameBeforeThemOnABlockBufferedStream)
{
    // The threadsafe style starts the child by running the test binary again, so the child begins
    // fresh instead of as a fork of the runner with its threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child points stdout at a nonblocking pipe and gives it a 64 KiB full buffer, so nothing
    // would reach the pipe before exit unless the console flushed. If it did not, the immediate
    // read returns nothing and the child exits with 1.
    EXPECT_EXIT(
        {
            int ends[2];
            if (::pipe2(ends, O_NONBLOCK) != 0)
                std::exit(2);
            std::fflush(stdout);
            ::dup2(ends[1], STDOUT_FILENO);
            std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
            auto logger
                = Logger::create("s", { std::make_shared<LoggerDestinations::Console>(LogLevel::verbose) });
            logger->log(LogLevel::info, "before");
            logger->log(LogLevel::warning, "given up");
            char buffer[256];
            auto length = ::read(ends[0], buffer, sizeof(buffer));
            std::string const expected = "  [s]: before\n\xE2\x9A\xA0\xEF\xB8\x8F[s]: given up\n";
            // Not flushed at exit: what is not in the pipe by now never was.
            std::_Exit(
                length > 0 && std::string(buffer, static_cast<std::size_t>(length)) == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The default console's minimum is chosen before the default list is made,
// never after: every logger built on the list must see one console.
TEST(DefaultDestinations, TakeTheConsoleLevelChosenBeforeTheyAreMadeAndNoneAfter)
{
    // In a process of its own, where nothing has made the list yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Sets the level before the list exists, which is accepted, then after, which is refused. Two
    // loggers built from the one list must both apply the info minimum.
    EXPECT_EXIT(
        {
            bool const taken = LoggerDestinations::setDefaultConsoleLogLevel(LogLevel::info);
            auto const& defaults = LoggerDestinations::defaultDestinations();
            bool const late = LoggerDestinations::setDefaultConsoleLogLevel(LogLevel::error);
            CapturedStdout captured;
            Logger::create("s", defaults)->log(LogLevel::verbose, "hidden");
            Logger::create("s", defaults)->log(LogLevel::info, "shown");
            bool const filtered = captured.text() == "  [s]: shown\n";
            std::exit(taken && !late && defaults[0]->minimumLogLevel() == LogLevel::info && filtered ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");

    // Here the list is made by this call unless it was made earlier, so the later setting is
    // refused and the console stays at verbose.
    auto const& defaults = LoggerDestinations::defaultDestinations();
    EXPECT_FALSE(LoggerDestinations::setDefaultConsoleLogLevel(LogLevel::warning));
    EXPECT_EQ(defaults[0]->minimumLogLevel(), LogLevel::verbose);
}

TEST(DebugOnly, ReportsWrappedIdentityAndWritesNothing)
{
    // The wrapper reports the wrapped console's identifier and minimum, yet writes nothing, even
    // for an error above that minimum.
    auto console = std::make_shared<LoggerDestinations::Console>(LogLevel::valuableInfo);
    auto wrapper = console->debugOnly();
    EXPECT_EQ(wrapper->identifier(), "console");
    EXPECT_EQ(wrapper->minimumLogLevel(), LogLevel::valuableInfo);
    CapturedStdout captured;
    Logger::create("s", { wrapper })->log(LogLevel::error, "hidden");
    EXPECT_EQ(captured.text(), "");
}
