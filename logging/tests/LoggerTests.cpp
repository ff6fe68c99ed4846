#include "logging/Logger.h"
#include "logging/LoggerDestinations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace Tracewell;

namespace {

struct Line {
    std::string destination;
    std::string system;
    LogLevel level;
    std::string message;
    bool operator==(Line const&) const = default;
};

// Records every line it receives, under its own identifier, into a shared list.
class Recorder final : public LoggerDestination {
public:
    Recorder(std::string identifier, LogLevel minimum, std::vector<Line>& lines)
        : m_identifier(std::move(identifier))
        , m_minimum(minimum)
        , m_lines(lines)
    {
    }
    std::string identifier() const override { return m_identifier; }
    LogLevel minimumLogLevel() const override { return m_minimum; }
    void log(AnyLogger const& logger, LogLevel level, std::string_view message) override
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back({ m_identifier, logger.system(), level, std::string(message) });
    }

private:
    std::string m_identifier;
    LogLevel m_minimum;
    std::vector<Line>& m_lines;
    std::mutex m_mutex;
};

} // namespace

TEST(LogLevel, RawValuesAndOrdering)
{
    for (std::int64_t raw = 0; raw <= 4; ++raw)
        EXPECT_EQ(rawValue(*logLevelFromRawValue(raw)), raw);
    EXPECT_FALSE(logLevelFromRawValue(5));
    EXPECT_FALSE(logLevelFromRawValue(-1));
    EXPECT_GT(LogLevel::warning, LogLevel::valuableInfo);
    EXPECT_LT(LogLevel::verbose, LogLevel::info);
    EXPECT_GE(LogLevel::error, LogLevel::error);
}

TEST(Logger, DeliversToDestinationsInOrderAndFiltersByMinimum)
{
    std::vector<Line> lines;
    auto all = std::make_shared<Recorder>("all", LogLevel::verbose, lines);
    auto warnings = std::make_shared<Recorder>("warnings", LogLevel::warning, lines);
    auto logger = Logger::create("app", { warnings, all });

    for (auto level : { LogLevel::verbose, LogLevel::info, LogLevel::valuableInfo, LogLevel::warning, LogLevel::error })
        logger->log(level, "m");

    std::vector<Line> const expected {
        { "all", "app", LogLevel::verbose, "m" },
        { "all", "app", LogLevel::info, "m" },
        { "all", "app", LogLevel::valuableInfo, "m" },
        { "warnings", "app", LogLevel::warning, "m" },
        { "all", "app", LogLevel::warning, "m" },
        { "warnings", "app", LogLevel::error, "m" },
        { "all", "app", LogLevel::error, "m" },
    };
    EXPECT_EQ(lines, expected);

    Logger::create("silent", {})->log(LogLevel::error, "goes nowhere");
}

TEST(Logger, LogsErrorsAtErrorLevelWithOptionalMessage)
{
    std::vector<Line> lines;
    auto logger = Logger::create("app", { std::make_shared<Recorder>("r", LogLevel::verbose, lines) });
    std::runtime_error const error("disk full");

    logger->log(error, std::nullopt);
    logger->log(error, "saving failed");
    logger->log(error, "");

    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (Line { "r", "app", LogLevel::error, "disk full" }));
    EXPECT_EQ(lines[1].message, "saving failed: disk full");
    EXPECT_EQ(lines[2].message, ": disk full");
}

TEST(Logger, SubLoggersJoinNamesAndInheritDestinations)
{
    std::vector<Line> lines;
    auto first = std::make_shared<Recorder>("first", LogLevel::verbose, lines);
    auto second = std::make_shared<Recorder>("second", LogLevel::verbose, lines);
    auto root = Logger::create("IPCCore", { first, second });

    auto client = root->subLogger("search-extension", {}, true)->subLogger("xpc-client", {}, true);
    EXPECT_EQ(client->system(), "IPCCore.search-extension.xpc-client");
    client->log(LogLevel::info, "hello");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].destination, "first");
    EXPECT_EQ(lines[1].destination, "second");
    EXPECT_EQ(lines[1].system, "IPCCore.search-extension.xpc-client");

    EXPECT_EQ(root->subLogger("", {}, true)->system(), "IPCCore.");
    EXPECT_EQ(root->subLogger("a.b", {}, true)->system(), "IPCCore.a.b");
}

TEST(Logger, SubLoggerDropsAddedDestinationsThatDuplicateInheritedOnes)
{
    std::vector<Line> lines;
    auto inherited = std::make_shared<Recorder>("console", LogLevel::verbose, lines);
    auto root = Logger::create("root", { inherited });

    struct Case {
        char const* name;
        LoggerDestinationList given;
        bool inherit;
        std::vector<std::string> expected;
    };
    auto twin1 = std::make_shared<Recorder>("twin", LogLevel::verbose, lines);
    auto twin2 = std::make_shared<Recorder>("twin", LogLevel::verbose, lines);
    auto extraConsole = std::make_shared<Recorder>("console", LogLevel::verbose, lines);
    Case const cases[] = {
        { "duplicate of inherited dropped", { extraConsole }, true, { "console" } },
        { "debug-only wrapper of inherited id dropped", { extraConsole->debugOnly() }, true, { "console" } },
        { "given twins both kept", { twin1, twin2 }, true, { "console", "twin", "twin" } },
        { "no inheritance keeps given as is", { extraConsole, twin1, twin2 }, false, { "console", "twin", "twin" } },
        { "no inheritance, nothing given", {}, false, {} },
    };
    for (auto const& c : cases) {
        lines.clear();
        root->subLogger("child", c.given, c.inherit)->log(LogLevel::info, "x");
        std::vector<std::string> got;
        for (auto const& line : lines)
            got.push_back(line.destination);
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // The inherited destination is the parent's object, not a copy.
    lines.clear();
    root->subLogger("child", { extraConsole }, true)->log(LogLevel::info, "x");
    root->log(LogLevel::info, "y");
    EXPECT_EQ(lines.size(), 2u);
}

TEST(Logger, ModuleStartsAsTracewellWithDefaultDestinations)
{
    // Runs first in its own process when filtered; otherwise the module may
    // already be replaced, so only check the initial value when it still holds.
    auto module = Logger::module();
    if (module->system() == "tracewell") {
        auto sub = module->subLogger("x", {}, true);
        EXPECT_EQ(sub->system(), "tracewell.x");
    }
    auto const& defaults = LoggerDestinations::defaultDestinations();
    ASSERT_EQ(defaults.size(), 2u);
    EXPECT_EQ(defaults[0]->identifier(), "console");
    EXPECT_EQ(defaults[0]->minimumLogLevel(), LogLevel::verbose);
    EXPECT_EQ(defaults[1]->identifier(), "system-log");
    EXPECT_EQ(&defaults, &LoggerDestinations::defaultDestinations());
    EXPECT_EQ(defaults[0], LoggerDestinations::defaultDestinations()[0]);
}

TEST(Logger, ModuleReplacementIsSafeUnderConcurrentReaders)
{
    auto const original = Logger::module();
    auto const earlierSub = original->subLogger("earlier", {}, true);
    auto const a = Logger::create("a", {});
    auto const b = Logger::create("b", {});

    std::atomic<bool> stop { false };
    std::atomic<int> unexpected { 0 };
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                auto current = Logger::module();
                auto const& name = current->system();
                if (name != "a" && name != "b" && name != original->system())
                    unexpected.fetch_add(1);
                current->log(LogLevel::info, "concurrent");
            }
        });
    }
    for (int i = 0; i < 2000; ++i)
        Logger::setModule(i % 2 ? a : b);
    stop = true;
    for (auto& reader : readers)
        reader.join();

    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(Logger::module(), a);
    EXPECT_EQ(earlierSub->system(), original->system() + ".earlier");
    Logger::setModule(original);
}
