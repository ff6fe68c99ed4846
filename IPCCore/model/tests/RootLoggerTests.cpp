#include "IPCCore/model/RootLogger.h"

#include "logging/LogLevel.h"

#include <gtest/gtest.h>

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
