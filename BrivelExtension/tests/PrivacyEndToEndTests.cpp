// What the user types reaches the store service and nothing else: the
// program, started as its executable starts, on the in-memory desktop
// (brivel-extension-scripted), and the development store service, each a
// process of its own with a private home. A secret-looking text is typed
// into Chrome's address field, the page's address shows in it, the panel's
// row, assistant and turn-off entries are used, and searches time out while
// the service answers late. Afterwards every byte the two wrote (standard
// output and error, log files, settings, analytics, icon cache, anything
// else under their home and temporary folders) is searched for the texts
// and their parts.

#include "BrivelExtension/tests/SecretSearch.h"
#include "BrivelExtension/tests/TemporaryFolder.h"

#include "IPCCore/connection/tests/support/Waiting.h"
#include "platform/foundation/CharacterCount.h"
#include "tools/store-service/tests/support/StoreServiceProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace BrivelExtension {
namespace {

using namespace std::chrono_literals;
using StoreService::testing::StoreServiceProcess;

// Generous: the suite runs on loaded two-core machines, under sanitizers.
constexpr auto kDeadline = 60s;

// What is typed: words no catalogue, log or picture holds by chance.
const std::string kTyped = "zq7Sx hunter2 4929381760527743";
// The address a page has: a session token in its query.
const std::string kAddress = "bank-qv8.test/acct?sid=Vb9qKwLm4Tz&otp=518274";
// Typed while the service answers only after the client gave up.
const std::string kTypedSlowly = "xj4Wq slowpath 7719";

std::string characters(const std::string& text)
{
    return std::to_string(platform::foundation::characterCount(text)) + " characters";
}

std::string contentsOf(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

// Sets variables for the life of the object, then puts the old values back.
class EnvironmentChange {
public:
    explicit EnvironmentChange(const std::map<std::string, std::string>& values)
    {
        for (const auto& [name, value] : values) {
            const char* previous = std::getenv(name.c_str());
            m_previous.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~EnvironmentChange()
    {
        for (const auto& [name, value] : m_previous) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    EnvironmentChange(const EnvironmentChange&) = delete;
    EnvironmentChange& operator=(const EnvironmentChange&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_previous;
};

// A catalogue whose one application matches the typed words, so that the
// panel shows it for them; its icon is the service's fallback.
constexpr const char* kCatalogue = R"(<?xml version="1.0" encoding="UTF-8"?>
<components version="0.14" origin="privacy-test">
  <component type="desktop-application">
    <id>org.example.Vault</id>
    <name>Vault</name>
    <summary>Keeps secrets</summary>
    <keywords><keyword>zq7sx</keyword><keyword>hunter2</keyword><keyword>4929381760527743</keyword></keywords>
  </component>
</components>
)";

class PrivacyEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs a session bus (run under dbus-run-session)";
        for (const auto* folder : { "home", "runtime", "tmp", "out", "inputs" })
            std::filesystem::create_directories(root.path() / folder);
        std::filesystem::permissions(root.path() / "runtime", std::filesystem::perms::owner_all);
        catalogue = root.write("inputs/catalogue.xml", kCatalogue);
        // The store's assistant, where the program looks for it: it keeps
        // the link it is opened with, outside what is searched.
        assistantRecord = root.path() / "inputs" / "assistant-opened-with";
        assistant = root.write("home/.local/share/Brivel/LaunchAgents/BrivelAssistant.app",
            "#!/bin/sh\nprintf '%s' \"$*\" > '" + assistantRecord.string() + "'\n");
        std::filesystem::permissions(assistant, std::filesystem::perms::owner_all);
    }

    void TearDown() override
    {
        if (m_input >= 0)
            ::close(m_input);
        if (m_program > 0) {
            ::kill(m_program, SIGKILL);
            ::waitpid(m_program, nullptr, 0);
        }
    }

    // Both processes see the private folders; the program's request
    // time-out is `requestTimeout` when given, its own otherwise.
    void start(std::vector<std::string> serviceOptions, std::optional<std::string> requestTimeout = std::nullopt)
    {
        const auto home = root.path() / "home";
        std::map<std::string, std::string> variables {
            { "HOME", home.string() },
            { "XDG_CONFIG_HOME", (home / ".config").string() },
            { "XDG_STATE_HOME", (home / ".local/state").string() },
            { "XDG_CACHE_HOME", (home / ".cache").string() },
            { "XDG_DATA_HOME", (home / ".local/share").string() },
            { "XDG_RUNTIME_DIR", (root.path() / "runtime").string() },
            { "TMPDIR", (root.path() / "tmp").string() },
            { "QT_QPA_PLATFORM", "offscreen" },
        };
        if (requestTimeout)
            variables["BRIVEL_REQUEST_TIMEOUT"] = *requestTimeout;
        environment.emplace(variables);

        serviceOptions.insert(serviceOptions.begin(), { "--catalogue", catalogue.string() });
        service.emplace(STORE_SERVICE_PATH, "com.brivel.shared-service", serviceOptions);
        ASSERT_TRUE(service->start(kDeadline)) << service->output();

        int input[2];
        ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorOutput().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string program = BRIVEL_SCRIPTED_PATH;
        char* argv[] = { program.data(), nullptr };
        ASSERT_EQ(posix_spawn(&m_program, program.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        m_input = input[1];
        ASSERT_TRUE(awaitLine("accessibilityPermissionsIsGranted: true")) << programOutput();
    }

    std::filesystem::path output() const { return root.path() / "out" / "program.stdout"; }
    std::filesystem::path errorOutput() const { return root.path() / "out" / "program.stderr"; }
    std::string programOutput() const { return contentsOf(output()) + contentsOf(errorOutput()); }

    void command(const std::string& line)
    {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(m_input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Whether the program's standard output holds `text` after what it held
    // when `from` was taken (see `mark`), within the deadline.
    bool awaitLine(const std::string& text, std::size_t from = 0)
    {
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < end) {
            const auto written = contentsOf(output());
            if (written.size() > from && written.find(text, from) != std::string::npos)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    std::size_t mark() const { return contentsOf(output()).size(); }

    // Quits the program and stops the service, both as their users would.
    void stopBoth()
    {
        command("quit");
        int status = -1;
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (::waitpid(m_program, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << programOutput();
        if (WIFEXITED(status) || WIFSIGNALED(status))
            m_program = 0;
        auto serviceStatus = service->stop(SIGTERM);
        EXPECT_TRUE(serviceStatus && WIFEXITED(*serviceStatus) && WEXITSTATUS(*serviceStatus) == 0) << service->output();
    }

    // Everything both wrote, the test's own inputs left out.
    testing::SecretSearch searchEverything()
    {
        testing::SecretSearch search({ kTyped, kAddress, kTypedSlowly });
        search.inFolder(root.path(), { catalogue, assistant, assistantRecord });
        search.inText("the store service's output", service->output());
        return search;
    }

    testing::TemporaryFolder root;
    std::filesystem::path catalogue, assistant, assistantRecord;
    std::optional<EnvironmentChange> environment;
    std::optional<StoreServiceProcess> service;

private:
    pid_t m_program = 0;
    int m_input = -1;
};

TEST_F(PrivacyEndToEndTest, WhatIsTypedAndThePagesAddressGoOnlyToTheService)
{
    start({});
    command("chrome");

    // Typed a character at a time: every step the throttle lets through is
    // searched, and the whole text shows the panel with its application.
    auto before = mark();
    command("type " + kTyped);
    ASSERT_TRUE(awaitLine("onWindowAction: show(query length: " + std::to_string(kTyped.size()) + ",", before))
        << programOutput();
    EXPECT_NE(contentsOf(output()).find("performing request: SearchApplicationsRequest(query: " + characters(kTyped) + ")"),
        std::string::npos)
        << programOutput();
    // Its icon arrives in the cache.
    const auto icons = root.path() / "home" / ".cache" / "brivel";
    ASSERT_TRUE(IPCCore::testing::waitUntil(
        [&] {
            std::error_code error;
            return std::filesystem::exists(icons, error)
                && std::filesystem::recursive_directory_iterator(icons, error) != std::filesystem::recursive_directory_iterator();
        },
        kDeadline));

    // The row, then the assistant, which gets the text (the feature), then
    // the day's turn-off, each stored as an analytics event.
    before = mark();
    command("click-row");
    ASSERT_TRUE(awaitLine("BrivelExtension Open BrivelDiscovery for application: Vault", before)) << programOutput();
    before = mark();
    command("ask-assistant");
    ASSERT_TRUE(awaitLine("Ask AI Assistant", before)) << programOutput();
    ASSERT_TRUE(IPCCore::testing::waitUntil([&] { return std::filesystem::exists(assistantRecord); }, kDeadline));
    ASSERT_TRUE(IPCCore::testing::waitUntil(
        [&] { return contentsOf(assistantRecord) == "brivelAssistant://open?search=zq7Sx%20hunter2%204929381760527743"; },
        kDeadline))
        << contentsOf(assistantRecord);

    // The field shows the page's address when it gets the focus again: it
    // is searched like typed text.
    before = mark();
    command("address " + kAddress);
    ASSERT_TRUE(awaitLine("performing request: SearchApplicationsRequest(query: " + characters(kAddress) + ")", before))
        << programOutput();
    ASSERT_TRUE(awaitLine("BrivelExtension did IPCClient request with result: []", before)) << programOutput();

    before = mark();
    command("turn-off");
    ASSERT_TRUE(awaitLine("BrivelExtension turnOff untill date: ", before)) << programOutput();
    stopBoth();

    // What the program keeps: its log file, settings and analytics events.
    const auto home = root.path() / "home";
    EXPECT_TRUE(std::filesystem::is_regular_file(home / ".local/state/brivel/logs/brivel-extension/brivel-extension.log"));
    EXPECT_TRUE(std::filesystem::is_regular_file(home / ".config/brivel/shared-defaults.json"));
    EXPECT_TRUE(std::filesystem::is_regular_file(home / ".local/state/brivel/analytics/events.json"));

    auto search = searchEverything();
    EXPECT_GE(search.filesSearched(), 5u);
    EXPECT_TRUE(search.findings().empty()) << search.report();
}

TEST_F(PrivacyEndToEndTest, ASearchThatTimesOutIsNamedByItsLengthOnly)
{
    // The service answers each search after 3 s; the program waits 1 s.
    start({ "--delay-ms", "3000" }, "1");
    command("chrome");
    const auto before = mark();
    command("type " + kTypedSlowly);
    ASSERT_TRUE(awaitLine("BrivelExtension failed IPCClient request with error: XPC request of type: "
                          "\"SearchApplicationsRequest(query: "
            + characters(kTypedSlowly) + "), timeout: 1.0\" is timed out",
        before))
        << programOutput();
    stopBoth();
    // The service got that search (its output is complete once it ended).
    EXPECT_NE(service->output().find("SearchApplicationsRequest(query: " + characters(kTypedSlowly) + ")"), std::string::npos)
        << service->output();

    auto search = searchEverything();
    EXPECT_TRUE(search.findings().empty()) << search.report();
}

} // namespace
} // namespace BrivelExtension
