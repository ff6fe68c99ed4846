/*
 * Checks the text stream that outputStream builds over a logger. Written text becomes one log line
 * at the stream's level, but only from info upwards. The stream holds its logger only weakly and
 * drops text once the logger is gone.
 */
#include "BrivelExtension/Destination.h"

#include "platform/testing/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>

using BrivelExtension::outputStream;
using platform::testing::LogCapture;
using Tracewell::LogLevel;

TEST(Destination, LogsWrittenTextAtItsLevelFromInfoUp)
{
    struct Case {
        LogLevel level;
        bool logged;
    };
    // Verbose text is dropped; each level from info up logs one line, with the message unchanged.
    const Case cases[] = {
        { LogLevel::verbose, false },
        { LogLevel::info, true },
        { LogLevel::valuableInfo, true },
        { LogLevel::warning, true },
        { LogLevel::error, true },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(static_cast<int>(entry.level));
        // A fresh capture for each case, so the lines read below come from this case alone.
        auto capture = std::make_shared<LogCapture>();
        auto logger = capture->logger("brivel-extension");
        auto stream = outputStream(logger, entry.level);
        stream.write("searchFieldValuePublisher: receive value: maps");
        auto lines = capture->lines();
        if (!entry.logged) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].system, "brivel-extension");
        EXPECT_EQ(lines[0].level, entry.level);
        EXPECT_EQ(lines[0].message, "searchFieldValuePublisher: receive value: maps");
    }
}

TEST(Destination, DropsTextOnceItsLoggerIsGone)
{
    auto capture = std::make_shared<LogCapture>();
    auto logger = capture->logger("brivel-extension");
    // Observes the logger without keeping it alive.
    std::weak_ptr<Tracewell::Logger> released = logger;
    auto stream = outputStream(logger, LogLevel::info);
    stream.write("before");
    logger.reset();
    // The stream alone does not keep the logger.
    EXPECT_TRUE(released.expired());
    // Written after the logger is gone, so it is dropped without a new line.
    stream.write("after");
    auto lines = capture->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "before");
}
