#include "IPCCore/model/RootLogger.h"

#include "IPCCore/model/RegistrableTypes.h"

#include "logging/LogLevel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

using IPCCore::ipcCoreDefault;

// Each test runs in a process of its own, so this one sees the first reads.
TEST(RootLogger, MakesOneLoggerWhenThreadsRaceToTheFirstRead)
{
    std::vector<std::shared_ptr<Tracewell::Logger>> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = ipcCoreDefault(); });
    for (auto& thread : threads)
        thread.join();
    for (auto& logger : seen)
        EXPECT_EQ(logger, seen.front());
    EXPECT_EQ(seen.front()->system(), "IPCCore");
}

TEST(RootLogger, IsUnchangedWhenTheModuleLoggerIsReplaced)
{
    auto before = ipcCoreDefault();
    auto previousModule = Tracewell::Logger::module();
    Tracewell::Logger::setModule(Tracewell::Logger::create("other", {}));
    EXPECT_EQ(ipcCoreDefault(), before);
    EXPECT_EQ(ipcCoreDefault()->system(), "IPCCore");
    Tracewell::Logger::setModule(previousModule);
}

TEST(RootLogger, WritesVerboseLinesToTheConsoleUnderItsSystemName)
{
    testing::internal::CaptureStdout();
    ipcCoreDefault()->log(Tracewell::LogLevel::verbose, "hello from the root");
    std::fflush(stdout);
    auto output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("[IPCCore]: hello from the root"), std::string::npos) << output;
}

namespace {

// Logs and registers types from its destructor when armed. Made before main,
// it is destroyed after every function-local static made while the tests
// ran, the loggers among them.
struct LogsDuringStaticDestruction {
    bool armed = false;
    ~LogsDuringStaticDestruction()
    {
        if (!armed)
            return;
        ipcCoreDefault()->log(Tracewell::LogLevel::verbose, "still logging on the way out");
        IPCCore::registerIPCCoreTypes();
    }
};

LogsDuringStaticDestruction logsDuringStaticDestruction;

} // namespace

// Regression: the type registry and the root logger are never destroyed, but
// the loggers they log through were ordinary statics, so a registration
// during static destruction logged through a destroyed logger.
TEST(RootLogger, StillLogsAndRegistersTypesDuringStaticDestruction)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            logsDuringStaticDestruction.armed = true;
            IPCCore::registerIPCCoreTypes();
            ipcCoreDefault()->log(Tracewell::LogLevel::verbose, "before exit");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
