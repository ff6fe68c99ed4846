/*
 * Tests the process-wide IssuesReporter. Enabling it twice sends one message through the message
 * logger, naming how many files the provider gave. Both blocks are cleared at the end because the
 * instance outlives the test.
 */
#include "frameworks/BrivelInterface/IssuesReporter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using BrivelInterface::IssuesReporter;
using platform::foundation::URL;

TEST(IssuesReporter, EnablingOnceSaysSoThroughTheMessageLoggerWithTheProvidedFiles)
{
    auto& reporter = IssuesReporter::sharedInstance();
    EXPECT_EQ(&reporter, &IssuesReporter::sharedInstance());
    // Starts with no provider, since the shared instance may still hold one.
    reporter.setLogFilesProvider(nullptr);
    EXPECT_TRUE(reporter.logFiles().empty());

    std::vector<URL> files { *URL::fromString("file:///logs/a.log"), *URL::fromString("file:///logs/a.1.log") };
    std::vector<std::string> messages;
    std::vector<bool> enabledSeenFromBlock;
    // The blocks call back into the reporter: they must not run under its lock.
    reporter.setMessageLogger([&](std::string_view text) {
        messages.emplace_back(text);
        enabledSeenFromBlock.push_back(reporter.isEnabled());
    });
    reporter.setLogFilesProvider([&] {
        (void)reporter.isEnabled();
        return files;
    });

    reporter.enableReporter();
    // The second call sends no second message and makes no second call to the provider's result
    // check.
    reporter.enableReporter();
    EXPECT_TRUE(reporter.isEnabled());
    EXPECT_EQ(messages, (std::vector<std::string> { "IssuesReporter enabled with 2 log files" }));
    EXPECT_EQ(enabledSeenFromBlock, (std::vector<bool> { true }));
    EXPECT_EQ(reporter.logFiles(), files);

    reporter.setMessageLogger(nullptr);
    reporter.setLogFilesProvider(nullptr);
}
