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
#include "platform/testing/ChildProcess.h"
#include "platform/testing/EnvironmentVariable.h"
#include "tools/store-service/tests/support/StoreServiceProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace BrivelExtension {
namespace {

using namespace std::chrono_literals;
using platform::testing::ChildProcess;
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
        for (const auto* folder : { "home", "runtime", "tmp", "inputs" })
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
        environment.clear();
        for (const auto& [name, value] : variables)
            environment.emplace_back(name, value);

        serviceOptions.insert(serviceOptions.begin(), { "--catalogue", catalogue.string() });
        service.emplace(STORE_SERVICE_PATH, "com.brivel.shared-service", serviceOptions);
        ASSERT_TRUE(service->start(kDeadline)) << service->output();

        m_program = ChildProcess::start({ BRIVEL_SCRIPTED_PATH }, { .input = ChildProcess::Input::pipe });
        ASSERT_TRUE(awaitLine("accessibilityPermissionsIsGranted: true")) << programOutput();
    }

    std::string standardOutput() const { return m_program->output(); }
    std::string programOutput() const { return m_program->output() + m_program->errorOutput(); }

    void command(const std::string& line) { m_program->writeInput(line + "\n"); }

    // Whether the program's standard output holds `text` after what it held
    // when `from` was taken (see `mark`), within the deadline.
    bool awaitLine(const std::string& text, std::size_t from = 0) { return m_program->waitForOutput(text, from, kDeadline); }
    std::size_t mark() const { return m_program->output().size(); }

    // Quits the program and stops the service, both as their users would.
    void stopBoth()
    {
        command("quit");
        auto status = m_program->wait(kDeadline);
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "status " << status.value_or(-1) << "\n" << programOutput();
        auto serviceStatus = service->stop(SIGTERM);
        EXPECT_TRUE(serviceStatus && WIFEXITED(*serviceStatus) && WEXITSTATUS(*serviceStatus) == 0) << service->output();
    }

    // Everything both wrote, the test's own inputs left out.
    testing::SecretSearch searchEverything()
    {
        testing::SecretSearch search({ kTyped, kAddress, kTypedSlowly });
        search.inFolder(root.path(), { catalogue, assistant, assistantRecord });
        search.inText("the program's output", programOutput());
        search.inText("the store service's output", service->output());
        return search;
    }

    testing::TemporaryFolder root;
    std::filesystem::path catalogue, assistant, assistantRecord;
    std::deque<platform::testing::EnvironmentVariable> environment;
    std::optional<StoreServiceProcess> service;

private:
    std::unique_ptr<ChildProcess> m_program;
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
    EXPECT_NE(standardOutput().find("performing request: SearchApplicationsRequest(query: " + characters(kTyped) + ")"),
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
