/*
 * Tests the Logger core through Recorder, a destination that appends each line it receives, tagged
 * with its own identifier and the logger's system, to a vector the test owns. Sharing one vector
 * among several recorders records the order of delivery across destinations. The tests cover level
 * filtering, escaping of control characters, sub-logger naming and duplicate dropping, swapping
 * the module logger while other threads read it, and the mapping between loggers and runtime
 * handles. Checks that need an untouched module logger run in a child process through EXPECT_EXIT.
 */
#include "logging/Logger.h"
#include "logging/LoggerDestinations.h"
#include "logging/RuntimeLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace Tracewell;

namespace {

// One delivered line. The defaulted == lets whole vectors of lines be compared with EXPECT_EQ,
// field by field.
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
    // Holds a reference to lines, so the vector must outlive the recorder.
    Recorder(std::string identifier, LogLevel minimum, std::vector<Line>& lines)
        : m_identifier(std::move(identifier))
        , m_minimum(minimum)
        , m_lines(lines)
    {
    }
    std::string identifier() const override { return m_identifier; }
    LogLevel minimumLogLevel() const override { return m_minimum; }
    // Locks so that concurrent log calls on this recorder append one at a time. The system name is
    // read from the calling logger at delivery.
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
    // Raw values 0 to 4 map to verbose through error and back again; 5 and -1 give an empty
    // result.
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

    // Each call reaches the destinations in the order given to create, skipping any whose minimum
    // is above the level.
    for (auto level : { LogLevel::verbose, LogLevel::info, LogLevel::valuableInfo, LogLevel::warning, LogLevel::error })
        logger->log(level, "m");

    // The list order is warnings then all, so from warning upward each call gives a warnings line
    // before the all line.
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

    // A logger with no destinations accepts the call and writes nowhere; the test only checks that
    // it returns.
    Logger::create("silent", {})->log(LogLevel::error, "goes nowhere");
}

TEST(Logger, TellsWhetherALevelReachesAnyDestination)
{
    std::vector<Line> lines;
    auto warnings = std::make_shared<Recorder>("warnings", LogLevel::warning, lines);
    auto info = std::make_shared<Recorder>("info", LogLevel::info, lines);
    auto logger = Logger::create("app", { warnings, info });
    auto onlyWarnings = Logger::create("app", { warnings });
    auto silent = Logger::create("silent", {});

    struct Case {
        LogLevel level;
        bool both;
        bool warningsOnly;
    };
    // logs(level) is true when at least one destination's minimum is at or below the level. With
    // minimums warning and info, info is true for logger but false for onlyWarnings, and the empty
    // logger is false at every level.
    for (auto [level, both, warningsOnly] : { Case { LogLevel::verbose, false, false }, Case { LogLevel::info, true, false },
             Case { LogLevel::valuableInfo, true, false }, Case { LogLevel::warning, true, true },
             Case { LogLevel::error, true, true } }) {
        SCOPED_TRACE(rawValue(level));
        EXPECT_EQ(logger->logs(level), both);
        EXPECT_EQ(onlyWarnings->logs(level), warningsOnly);
        EXPECT_FALSE(silent->logs(level));
    }
}

TEST(Logger, LogsErrorsAtErrorLevelWithOptionalMessage)
{
    std::vector<Line> lines;
    auto logger = Logger::create("app", { std::make_shared<Recorder>("r", LogLevel::verbose, lines) });
    std::runtime_error const error("disk full");

    // A nullopt message gives the error's text alone; any given message, even an empty one, is
    // joined to it with ": ".
    logger->log(error, std::nullopt);
    logger->log(error, "saving failed");
    logger->log(error, "");

    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (Line { "r", "app", LogLevel::error, "disk full" }));
    EXPECT_EQ(lines[1].message, "saving failed: disk full");
    EXPECT_EQ(lines[2].message, ": disk full");

    // An error with an empty description: the message, ": " and nothing.
    lines.clear();
    logger->log(std::runtime_error(""), "saving failed");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "saving failed: ");
}

// Regression: a text from outside with a newline in it (a browser's field,
// a peer's error) wrote a second line that looked like one of the
// program's own, and an escape sequence reached the terminal.
TEST(Logger, EscapesControlCharactersSoThatOneCallIsOneLine)
{
    std::vector<Line> lines;
    auto first = std::make_shared<Recorder>("first", LogLevel::verbose, lines);
    auto second = std::make_shared<Recorder>("second", LogLevel::verbose, lines);
    auto logger = Logger::create("app", { first, second });
    struct Case {
        std::string message;
        std::string delivered;
    };
    Case const cases[] = {
        { "plain text stays", "plain text stays" },
        { "a\nb\r\nc\td", "a\\nb\\r\\nc\\td" },
        { "x\n2026-01-01T00:00:00.000Z error [app]: forged", "x\\n2026-01-01T00:00:00.000Z error [app]: forged" },
        { "\x1b[2J\x1b]0;title\x07", "\\u{1B}[2J\\u{1B}]0;title\\u{07}" },
        { std::string("nul\0byte", 8), "nul\\u{00}byte" },
        { "del\x7f", "del\\u{7F}" },
        // C1 controls in UTF-8 (NEL, CSI); other text outside ASCII stays.
        { "next\xc2\x85line \xc2\x9b" "31m", "next\\u{85}line \\u{9B}31m" },
        { "K\xc3\xb6ln \xe2\x80\x94 \xf0\x9f\x93\xb7 \xc2\xa0", "K\xc3\xb6ln \xe2\x80\x94 \xf0\x9f\x93\xb7 \xc2\xa0" },
        // Anywhere in a longer line: in its first eight bytes, past them, in
        // the last few; a sign of the C1 block's lead byte that is no control.
        { "0123456789abcdef\x1b" "ghij", "0123456789abcdef\\u{1B}ghij" },
        { "0123456789abcdefgh\n", "0123456789abcdefgh\\n" },
        { "copyright \xc2\xa9 2026, all day long", "copyright \xc2\xa9 2026, all day long" },
        // Backslashes are left as they are; a lone 0xC2 at the end too.
        { "C:\\path\\n", "C:\\path\\n" },
        { "end\xc2", "end\xc2" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.delivered);
        lines.clear();
        logger->log(LogLevel::info, c.message);
        // Both destinations must receive the same escaped text, so escaping happens before
        // delivery rather than per destination.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].message, c.delivered);
        EXPECT_EQ(lines[1].message, c.delivered);
    }

    // Error texts and the runtime facade go the same way.
    lines.clear();
    // The message and the error text are each escaped, then joined.
    logger->log(std::runtime_error("bad\nvalue"), "read\rfailed");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].message, "read\\rfailed: bad\\nvalue");
    lines.clear();
    // The handle leads to this same logger, so text given through the C entry point is escaped
    // too. Releasing the handle leaves the logger alive, because logger still holds it.
    auto* handle = logger->runtimeCompatible();
    TracewellLoggerLogWarning(handle, "one\ntwo");
    TracewellLoggerRelease(handle);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].message, "one\\ntwo");
}

TEST(Logger, SubLoggersJoinNamesAndInheritDestinations)
{
    std::vector<Line> lines;
    auto first = std::make_shared<Recorder>("first", LogLevel::verbose, lines);
    auto second = std::make_shared<Recorder>("second", LogLevel::verbose, lines);
    auto root = Logger::create("IPCCore", { first, second });

    // With inherit true and nothing added, the child delivers to the parent's destinations in the
    // parent's order.
    auto client = root->subLogger("search-extension", {}, true)->subLogger("xpc-client", {}, true);
    EXPECT_EQ(client->system(), "IPCCore.search-extension.xpc-client");
    client->log(LogLevel::info, "hello");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].destination, "first");
    EXPECT_EQ(lines[1].destination, "second");
    EXPECT_EQ(lines[1].system, "IPCCore.search-extension.xpc-client");

    // Names are joined with a dot exactly as given: an empty name leaves a trailing dot, and a
    // name containing dots is kept whole.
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
    // Duplicates are judged by identifier alone. An added destination matching an inherited
    // identifier is dropped, even when wrapped by debugOnly. Added ones that match only each other
    // are kept, and with inheritance off nothing is filtered.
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
    // Two lines, not three: the added console is dropped, so the child's line and the root's line
    // both go to the one inherited recorder.
    root->subLogger("child", { extraConsole }, true)->log(LogLevel::info, "x");
    root->log(LogLevel::info, "y");
    EXPECT_EQ(lines.size(), 2u);
}

// Whether the module logger is the initial one: "tracewell" with the
// default destinations.
bool moduleIsTheInitialLogger()
{
    auto module = Logger::module();
    std::vector<Line> lines;
    // A sub-logger drops added destinations whose identifier an inherited
    // one has: of these probes only the one of another name stays.
    auto sub = module->subLogger("x",
        { std::make_shared<Recorder>("console", LogLevel::verbose, lines),
            std::make_shared<Recorder>("system-log", LogLevel::verbose, lines),
            std::make_shared<Recorder>("probe", LogLevel::verbose, lines) },
        true);
    sub->log(LogLevel::verbose, "probing");
    // Exactly one line, from probe. A module lacking console and system-log destinations would let
    // those probes through as well, so a replaced module fails this check.
    return module->system() == "tracewell" && sub->system() == "tracewell.x"
        && lines == std::vector<Line> { { "probe", "tracewell.x", LogLevel::verbose, "probing" } };
}

TEST(Logger, ModuleStartsAsTracewellWithDefaultDestinations)
{
    // In a process of its own, where nothing has read or replaced the module
    // logger before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(moduleIsTheInitialLogger() ? 0 : 1), ::testing::ExitedWithCode(0), "");
    auto const previous = Logger::module();
    // The previous module is put back afterwards so that later tests see it.
    Logger::setModule(Logger::create("replaced", {}));
    EXPECT_FALSE(moduleIsTheInitialLogger()) << "the check itself can fail";
    Logger::setModule(previous);

    // The same list object comes back on each call, with console first at verbose and system-log
    // second, as the same shared objects.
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
    // Readers fetch the module and log through it while the main thread swaps it 2000 times. Any
    // name other than a, b or the original one would show a broken read.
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
    // i runs from 0 to 1999 and odd i sets a, so the last pass (i = 1999) leaves a as the module.
    for (int i = 0; i < 2000; ++i)
        Logger::setModule(i % 2 ? a : b);
    stop = true;
    for (auto& reader : readers)
        reader.join();

    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(Logger::module(), a);
    // A sub-logger made earlier keeps the name it took from the original parent; swapping the
    // module does not rename it.
    EXPECT_EQ(earlierSub->system(), original->system() + ".earlier");
    Logger::setModule(original);
}

TEST(Logger, RuntimeHandlesWrapTheVeryLoggerAndGiveItBack)
{
    std::vector<Line> lines;
    auto logger = Logger::create("app", { std::make_shared<Recorder>("r", LogLevel::verbose, lines) });
    // The handle wraps this very logger, so nativeCompatible gives back the same shared pointer.
    TracewellLogger* handle = logger->runtimeCompatible();
    EXPECT_EQ(Logger::nativeCompatible(handle), logger);

    // A logger made through the C entry with no destinations. The shared pointer from
    // nativeCompatible keeps it usable after the handle is released.
    TracewellLogger* made = TracewellLoggerCreate("made", nullptr, 0);
    auto native = Logger::nativeCompatible(made);
    TracewellLoggerRelease(made);
    ASSERT_TRUE(native);
    EXPECT_EQ(native->system(), "made") << "the logger outlives the handle";

    TracewellLoggerRelease(handle);
    EXPECT_EQ(Logger::nativeCompatible(nullptr), nullptr);
}
