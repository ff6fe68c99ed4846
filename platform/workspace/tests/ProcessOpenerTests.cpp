/*
 * Tests ProcessOpener, which starts real processes, using a fake opener program that appends its
 * arguments, an optional echo value and its count of inherited descriptors to a file named in its
 * environment. The fixture sets the opener on an InMemoryWorkspace, so Workspace opens reach it
 * instead of scripted answers. runUntil drains the main queue until the completion has run.
 * Expected file contents then show exactly what the started process received.
 */
#include "platform/workspace/ProcessOpener.h"
#include "platform/workspace/Workspace.h"
#include "platform/workspace/inmemory/InMemoryWorkspace.h"

#include "platform/dispatch/manual/ManualMainQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace platform::workspace;
using platform::dispatch::ManualMainQueue;

namespace {

class ProcessOpenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "process-opener-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory = pattern;
        output = directory / "arguments";
        // Done for every test, so each Workspace open in this suite reaches the process opener.
        desktop->setOpener(opener);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    // This environment goes to the launched program: where to write its output, and the status to
    // exit with.
    OpenConfiguration fakeConfiguration(const char* status = "0") const
    {
        OpenConfiguration configuration;
        configuration.environment
            = { { "FAKE_OPENER_OUTPUT", output.string() }, { "FAKE_OPENER_STATUS", status } };
        return configuration;
    }

    std::vector<std::string> writtenArguments() const
    {
        // Gives no lines when the program never wrote the file.
        std::ifstream file(output);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

    // Runs the queue until `done` holds, for ten seconds at most.
    template<class Predicate> bool runUntil(Predicate done)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            queue.runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A last drain delivers callbacks posted after the final check.
        queue.runUntilIdle();
        return done();
    }

    std::filesystem::path directory;
    std::filesystem::path output;
    ManualMainQueue queue;
    std::shared_ptr<ProcessOpener> opener = std::make_shared<ProcessOpener>(FAKE_OPENER_PATH);
    std::shared_ptr<InMemoryWorkspace> desktop = InMemoryWorkspace::create();
    Workspace workspace { desktop, queue };
};

} // namespace

// The URL holds spaces, quotes, backticks, $(...) and other shell characters. It must arrive as a
// single line, followed only by open-descriptors=0, and no file named pwned may appear in the
// working directory, which shows that no shell interpreted it.
TEST_F(ProcessOpenerTest, AURLReachesTheOpenerAsOneUntouchedArgument)
{
    // The fake opener reads where to write from its environment, which a URL
    // open does not configure: set it for the whole test process.
    setenv("FAKE_OPENER_OUTPUT", output.c_str(), 1);
    const std::string url = "https://example.com/a b;$(touch pwned)`id`'\"|&*";
    bool completed = false;
    platform::foundation::ErrorPointer error;
    workspace.openURL(url, [&](auto, auto failure) {
        completed = true;
        error = failure;
    });
    ASSERT_TRUE(runUntil([&] { return completed; }));
    // Unset once the open has completed, so later tests do not inherit the output path.
    unsetenv("FAKE_OPENER_OUTPUT");
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(writtenArguments(), (std::vector<std::string> { url, "open-descriptors=0" }));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(ProcessOpenerTest, AnApplicationGetsItsArgumentsThenTheURLsAndReportsItsEnd)
{
    // A descriptor the program left inheritable does not reach the child.
    int inheritable = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inheritable, 3);
    OpenConfiguration configuration = fakeConfiguration();
    // "two words" must stay one argument. The expected order is the configured arguments, then the
    // URLs, then the echo value, then the descriptor count.
    configuration.arguments = { "--flag", "two words" };
    configuration.environment["FAKE_OPENER_ECHO"] = "set";
    std::shared_ptr<RunningApplication> started;
    // The fake program also serves as the application, so it writes what it was given.
    workspace.open({ "brivelAssistant://open?query=a%20b", "x:-y" }, FAKE_OPENER_PATH, configuration,
        [&](auto application, auto) { started = application; });
    ASSERT_TRUE(runUntil([&] { return started != nullptr; }));
    EXPECT_GT(started->processIdentifier(), 0);

    bool ended = false;
    // Registered after the launch, and the program may already have exited; the termination must
    // still arrive.
    auto watch = started->observeTermination(queue, [&] { ended = true; });
    ASSERT_TRUE(runUntil([&] { return ended; })) << "the fake application exits at once";
    ::close(inheritable);
    EXPECT_EQ(writtenArguments(),
        (std::vector<std::string> { "--flag", "two words", "brivelAssistant://open?query=a%20b", "x:-y",
            "echo=set", "open-descriptors=0" }));
}

TEST_F(ProcessOpenerTest, FailuresToStartOrToOpenAreReported)
{
    struct Case {
        const char* name;
        std::function<void(OpenCompletion)> open;
        WorkspaceErrorCode expected;
    };
    auto failingOpener = std::make_shared<ProcessOpener>(FAKE_OPENER_PATH);
    auto missingOpener = std::make_shared<ProcessOpener>("/nonexistent/opener");
    // A missing application or a missing opener must fail with launchFailed; an opener that starts
    // but exits nonzero must fail with openFailed.
    const Case cases[] = {
        { "missing executable",
            [&](OpenCompletion done) {
                workspace.openApplication((directory / "missing").string(), {}, std::move(done));
            },
            WorkspaceErrorCode::launchFailed },
        { "missing opener",
            [&](OpenCompletion done) {
                missingOpener->open({ "https://example.com" }, std::nullopt, {}, std::move(done));
            },
            WorkspaceErrorCode::launchFailed },
        { "opener exits with failure",
            [&](OpenCompletion done) {
                setenv("FAKE_OPENER_STATUS", "3", 1);
                failingOpener->open({ "https://example.com" }, std::nullopt, {}, std::move(done));
            },
            WorkspaceErrorCode::openFailed },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> completed = false;
        platform::foundation::ErrorPointer error;
        std::mutex mutex;
        // The flag is atomic and the error is written under a mutex, so the check below holds
        // whichever thread the completion runs on.
        c.open([&](auto, auto failure) {
            std::lock_guard lock(mutex);
            error = failure;
            completed = true;
        });
        ASSERT_TRUE(runUntil([&] { return completed.load(); }));
        unsetenv("FAKE_OPENER_STATUS");
        std::lock_guard lock(mutex);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->domain(), kWorkspaceErrorDomain);
        EXPECT_EQ(error->code(), static_cast<std::int64_t>(c.expected));
    }
}
