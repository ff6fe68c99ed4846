// The C interface, used the way another runtime uses it: looked up with dlsym.
#include "logging/RuntimeLogger.h"

#include "CapturedStdout.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

// Opens the library with RTLD_NOW, so unresolved symbols fail at load, and RTLD_LOCAL, so its
// symbols are reached only through get(). handle is null if loading fails.
struct Library {
    Library()
        : handle(dlopen(TRACEWELL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL))
    {
    }
    ~Library()
    {
        if (handle)
            dlclose(handle);
    }
    template<typename Function>
    Function* get(char const* name) const
    {
        // Gives null when dlsym finds no such symbol.
        return reinterpret_cast<Function*>(dlsym(handle, name));
    }
    void* handle;
};

// One call to record. The strings are copied, so they outlive the pointers passed in.
struct Received {
    std::string system;
    int64_t level;
    std::string message;
    bool operator==(Received const&) const = default;
};

// The context passed as the void pointer: record appends to lines, and releaseSink counts how
// often the library released the context.
struct Sink {
    std::vector<Received> lines;
    int releases = 0;
};

void record(void* context, char const* system, int64_t level, char const* message)
{
    // system and message must not be null, since each std::string is built straight from its
    // pointer.
    static_cast<Sink*>(context)->lines.push_back({ system, level, message });
}

void releaseSink(void* context) { ++static_cast<Sink*>(context)->releases; }

class RuntimeLoggerTest : public ::testing::Test {
protected:
    Library library;
// TW(name) declares a member of the function's pointer type, named like the function, and fills it
// from dlsym at construction. library is declared first, so it is opened before these members read
// from it.
#define TW(name) decltype(&::name) name = library.get<std::remove_pointer_t<decltype(&::name)>>(#name)
    TW(TracewellLoggerCreate);
    TW(TracewellLoggerRelease);
    TW(TracewellLoggerRetain);
    TW(TracewellLoggerSystem);
    TW(TracewellLoggerLogWithLevel);
    TW(TracewellLoggerLogVerbose);
    TW(TracewellLoggerLogInfo);
    TW(TracewellLoggerLogValuableInfo);
    TW(TracewellLoggerLogWarning);
    TW(TracewellLoggerLogError);
    TW(TracewellLoggerLogErrorObject);
    TW(TracewellLoggerSubLogger);
    TW(TracewellLoggerGetModule);
    TW(TracewellLoggerSetModule);
    TW(TracewellDestinationCreate);
    TW(TracewellDestinationCreateConsole);
    TW(TracewellDestinationDebugOnly);
    TW(TracewellDestinationsCopyDefault);
    TW(TracewellDestinationRelease);
    TW(TracewellDestinationIdentifier);
    TW(TracewellDestinationMinimumLogLevel);
#undef TW
};

} // namespace

TEST_F(RuntimeLoggerTest, EveryEntryPointIsExported)
{
    // Checks the handle first, so a failed dlopen reports dlerror instead of 21 null symbols.
    ASSERT_NE(library.handle, nullptr) << dlerror();
    for (void* symbol : { (void*)TracewellLoggerCreate, (void*)TracewellLoggerRelease, (void*)TracewellLoggerRetain,
             (void*)TracewellLoggerSystem, (void*)TracewellLoggerLogWithLevel, (void*)TracewellLoggerLogVerbose,
             (void*)TracewellLoggerLogInfo, (void*)TracewellLoggerLogValuableInfo, (void*)TracewellLoggerLogWarning,
             (void*)TracewellLoggerLogError, (void*)TracewellLoggerLogErrorObject, (void*)TracewellLoggerSubLogger,
             (void*)TracewellLoggerGetModule, (void*)TracewellLoggerSetModule, (void*)TracewellDestinationCreate,
             (void*)TracewellDestinationCreateConsole, (void*)TracewellDestinationDebugOnly,
             (void*)TracewellDestinationsCopyDefault, (void*)TracewellDestinationRelease,
             (void*)TracewellDestinationIdentifier, (void*)TracewellDestinationMinimumLogLevel })
        EXPECT_NE(symbol, nullptr);
}

TEST_F(RuntimeLoggerTest, ForeignDestinationReceivesEachLevel)
{
    Sink sink;
    // Minimum 0 is verbose, so every level passes. record runs for each line, and releaseSink runs
    // once the destination's last owner lets go.
    auto* destination = TracewellDestinationCreate("foreign", 0, record, releaseSink, &sink);
    EXPECT_STREQ(TracewellDestinationIdentifier(destination), "foreign");
    auto* logger = TracewellLoggerCreate("py", &destination, 1);
    // The logger still holds the destination, so releases stays 0 until the logger itself is
    // released.
    TracewellDestinationRelease(destination);
    EXPECT_STREQ(TracewellLoggerSystem(logger), "py");

    TracewellLoggerLogVerbose(logger, "v");
    TracewellLoggerLogInfo(logger, "i");
    TracewellLoggerLogValuableInfo(logger, "vi");
    TracewellLoggerLogWarning(logger, "w");
    TracewellLoggerLogError(logger, "e");
    // 9 is delivered as level 4, while -3 delivers nothing, as the expected list shows.
    TracewellLoggerLogWithLevel(logger, 1, "as info");
    TracewellLoggerLogWithLevel(logger, 9, "above error");
    TracewellLoggerLogWithLevel(logger, -3, "below verbose");
    // Logged at error. A null second argument gives the error text alone; otherwise the result is
    // "message: error".
    TracewellLoggerLogErrorObject(logger, "disk full", nullptr);
    TracewellLoggerLogErrorObject(logger, "disk full", "saving");

    std::vector<Received> const expected {
        { "py", 0, "v" }, { "py", 1, "i" }, { "py", 2, "vi" }, { "py", 3, "w" }, { "py", 4, "e" },
        { "py", 1, "as info" }, { "py", 4, "above error" }, { "py", 4, "disk full" }, { "py", 4, "saving: disk full" },
    };
    EXPECT_EQ(sink.lines, expected);

    EXPECT_EQ(sink.releases, 0);
    TracewellLoggerRelease(logger);
    EXPECT_EQ(sink.releases, 1);
}

TEST_F(RuntimeLoggerTest, SubLoggersInheritOrReplaceDestinations)
{
    Sink parentSink, childSink;
    auto* parentDestination = TracewellDestinationCreate("shared", 0, record, nullptr, &parentSink);
    auto* duplicate = TracewellDestinationCreate("shared", 0, record, nullptr, &childSink);
    auto* parent = TracewellLoggerCreate("root", &parentDestination, 1);

    // The added destination has the same identifier, "shared", as the inherited one, so it is
    // dropped and childSink stays empty. The flag 7 acts as inherit.
    auto* inheriting = TracewellLoggerSubLogger(parent, "child", &duplicate, 1, 7);
    EXPECT_STREQ(TracewellLoggerSystem(inheriting), "root.child");
    TracewellLoggerLogInfo(inheriting, "one");
    EXPECT_EQ(parentSink.lines.size(), 1u);
    EXPECT_TRUE(childSink.lines.empty());

    // With no destinations and inheritance off, the sub-logger writes nowhere, and the parent's
    // sink does not grow.
    auto* bare = TracewellLoggerSubLogger(parent, "bare", nullptr, 0, 0);
    EXPECT_STREQ(TracewellLoggerSystem(bare), "root.bare");
    TracewellLoggerLogError(bare, "nowhere");
    EXPECT_EQ(parentSink.lines.size(), 1u);

    for (auto* logger : { inheriting, bare, parent })
        TracewellLoggerRelease(logger);
    TracewellDestinationRelease(parentDestination);
    TracewellDestinationRelease(duplicate);
}

TEST_F(RuntimeLoggerTest, ModuleCanBeReadAndReplaced)
{
    auto* original = TracewellLoggerGetModule();
    auto* replacement = TracewellLoggerCreate("S", nullptr, 0);
    TracewellLoggerSetModule(replacement);

    // GetModule returns a new handle on each call, not the one passed to SetModule, though it
    // leads to the replacement logger. Each handle must be released.
    auto* first = TracewellLoggerGetModule();
    auto* second = TracewellLoggerGetModule();
    EXPECT_NE(first, replacement);
    EXPECT_NE(first, second);
    EXPECT_STREQ(TracewellLoggerSystem(first), "S");

    // The original module is restored before the handles are released, so later tests see it.
    TracewellLoggerSetModule(original);
    for (auto* logger : { original, replacement, first, second })
        TracewellLoggerRelease(logger);
}

TEST_F(RuntimeLoggerTest, BuiltInDestinationsAreAvailable)
{
    TracewellDestination* defaults[4] {};
    // Fills at most 4 slots and returns 2, the number of default destinations. The copies must be
    // released like any other.
    ASSERT_EQ(TracewellDestinationsCopyDefault(defaults, 4), 2u);
    EXPECT_STREQ(TracewellDestinationIdentifier(defaults[0]), "console");
    EXPECT_STREQ(TracewellDestinationIdentifier(defaults[1]), "system-log");

    auto* console = TracewellDestinationCreateConsole(0);
    // The debug-only wrapper keeps the console's identifier and minimum 0 but prints nothing, as
    // the second capture checks.
    auto* hidden = TracewellDestinationDebugOnly(console);
    EXPECT_STREQ(TracewellDestinationIdentifier(hidden), "console");
    EXPECT_EQ(TracewellDestinationMinimumLogLevel(hidden), 0);

    auto* logger = TracewellLoggerCreate("facade", &console, 1);
    {
        // Each capture lives in its own block, so its temporary file is closed before the next
        // capture begins.
        CapturedStdout captured;
        TracewellLoggerLogWarning(logger, "careful");
        EXPECT_EQ(captured.text(), "\xE2\x9A\xA0\xEF\xB8\x8F[facade]: careful\n");
    }
    auto* quiet = TracewellLoggerCreate("quiet", &hidden, 1);
    {
        CapturedStdout captured;
        TracewellLoggerLogError(quiet, "unseen");
        EXPECT_EQ(captured.text(), "");
    }
    for (auto* l : { logger, quiet })
        TracewellLoggerRelease(l);
    for (auto* d : { defaults[0], defaults[1], console, hidden })
        TracewellDestinationRelease(d);
}
