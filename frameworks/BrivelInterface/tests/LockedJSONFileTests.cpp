/*
 * Tests LockedJSONFile, a JSON object file shared by threads and processes. Updates from two
 * processes or four threads are all kept. Damaged or oversized contents read as an empty object
 * with one warning. An update moves damaged bytes to "<path>.corrupt" before writing. A file that
 * cannot be opened, or a change that throws, leaves the file as it was.
 */
#include "frameworks/BrivelInterface/LockedJSONFile.h"

#include "frameworks/BrivelInterface/tests/support/TemporaryXDGHome.h"
#include "platform/foundation/Error.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ModuleLogCapture.h"

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

using BrivelInterface::LockedJSONFile;
using BrivelInterface::testing::TemporaryXDGHome;
using platform::testing::ChildProcess;
using platform::testing::ModuleLogCapture;
using Tracewell::LogLevel;

namespace {

void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Does the read-modify-write inside update, so no other writer fits between the read and the
// write. A missing or non-integer value starts from 0.
void increment(const LockedJSONFile& file, std::string_view key)
{
    file.update([&](boost::json::object& values) {
        auto* value = values.if_contains(key);
        values[key] = (value && value->is_int64() ? value->get_int64() : 0) + 1;
    });
}

// Returns -1 for a missing or non-integer value. No test expects -1, so such a value fails the
// comparison.
std::int64_t counter(const LockedJSONFile& file, std::string_view key)
{
    auto values = file.read();
    auto* value = values.if_contains(key);
    return value && value->is_int64() ? value->get_int64() : -1;
}

// Damaged contents that a crash, a full disk or a hand edit leave behind.
const std::vector<std::pair<const char*, std::string>> kDamagedContents = {
    { "empty", "" },
    { "truncated object", R"({"counter": 4, "flag": tr)" },
    { "array", "[1, 2, 3]" },
    { "null", "null" },
    { "number", "17" },
    { "binary", std::string("\xff\xfe\x00\x01", 4) },
    { "trailing garbage", R"({"counter": 4} {)" },
};

} // namespace

TEST(LockedJSONFile, TwoWritersInTwoProcessesLoseNoUpdate)
{
    TemporaryXDGHome home;
    auto path = home.config() / "brivel" / "shared.json";
    // Each of the two processes increments 150 times, so a lost update shows as a total below 300.
    constexpr int kIncrements = 150;
    {
        // SETTINGS_WRITER_PATH is a helper program's path fixed at build time. Each child
        // increments "counter" kIncrements times on the same path.
        auto first = ChildProcess::start({ SETTINGS_WRITER_PATH, "increment", path.string(), "counter", std::to_string(kIncrements) });
        auto second = ChildProcess::start({ SETTINGS_WRITER_PATH, "increment", path.string(), "counter", std::to_string(kIncrements) });
        EXPECT_EQ(first->exitCode(), 0) << first->errorOutput();
        EXPECT_EQ(second->exitCode(), 0) << second->errorOutput();
    }
    // A new LockedJSONFile on that path reads what the children left.
    EXPECT_EQ(counter(LockedJSONFile(path), "counter"), 2 * kIncrements);
    // Only the file and its lock remain: no temporary file is left behind.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // The lock is a separate file beside the data, and it stays after both writers end.
    EXPECT_EQ(names, (std::vector<std::string> { "shared.json", "shared.json.lock" }));
}

TEST(LockedJSONFile, WritersOnThreadsOfOneProcessLoseNoUpdate)
{
    TemporaryXDGHome home;
    LockedJSONFile file(home.config() / "brivel" / "shared.json");
    constexpr int kThreads = 4;
    constexpr int kIncrements = 40;
    {
        // std::jthread joins when destroyed, so leaving this block waits for all four threads
        // before the count is read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kIncrements; ++i)
                    increment(file, "counter");
            });
        }
    }
    // 4 × 40 = 160.
    EXPECT_EQ(counter(file, "counter"), kThreads * kIncrements);
}

TEST(LockedJSONFile, ReadsADamagedFileAsEmptyWithOneWarning)
{
    for (const auto& [name, contents] : kDamagedContents) {
        SCOPED_TRACE(name);
        TemporaryXDGHome home;
        ModuleLogCapture log;
        LockedJSONFile file(home.config() / "shared.json");
        writeText(file.path(), contents);
        // Three reads give one warning, not one per read.
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(file.read().empty());
        EXPECT_EQ(log.count(LogLevel::warning), 1u);
        // Reading never changes the file.
        EXPECT_EQ(readText(file.path()), contents);
    }
}

TEST(LockedJSONFile, ReadsAFileOverItsSizeBoundAsDamaged)
{
    TemporaryXDGHome home;
    ModuleLogCapture log;
    // The second argument bounds the file at 16 bytes, and the object written below is longer than
    // that.
    LockedJSONFile file(home.config() / "shared.json", 16);
    writeText(file.path(), R"({"name": "longer than sixteen bytes"})");
    EXPECT_TRUE(file.read().empty());
    EXPECT_EQ(log.count(LogLevel::warning), 1u);
}

TEST(LockedJSONFile, UpdateKeepsADamagedFileAsideBeforeReplacingIt)
{
    for (const auto& [name, contents] : kDamagedContents) {
        SCOPED_TRACE(name);
        TemporaryXDGHome home;
        ModuleLogCapture log;
        LockedJSONFile file(home.config() / "shared.json");
        writeText(file.path(), contents);
        // The update starts from an empty object, so the counter becomes 1. The damaged bytes are
        // kept, unchanged, in "<path>.corrupt".
        increment(file, "counter");
        EXPECT_EQ(counter(file, "counter"), 1);
        EXPECT_EQ(readText(file.path().string() + ".corrupt"), contents);
        // Exactly one warning mentions "kept aside".
        EXPECT_EQ(log.capture().countWhere([](const auto& line) {
            return line.level == LogLevel::warning && line.message.find("kept aside") != std::string::npos;
        }),
            1u);
    }
}

TEST(LockedJSONFile, AFIFOInPlaceOfTheFileIsDamagedAndDoesNotBlock)
{
    TemporaryXDGHome home;
    ModuleLogCapture log;
    LockedJSONFile file(home.config() / "shared.json");
    // A FIFO with no writer in the file's place. The read must neither block waiting for data nor
    // parse it.
    ASSERT_EQ(::mkfifo(file.path().c_str(), 0600), 0);
    EXPECT_TRUE(file.read().empty());
    EXPECT_EQ(log.count(LogLevel::warning), 1u);
}

TEST(LockedJSONFile, AFileThatCannotBeReadIsNeverReplaced)
{
    // A symbolic link that points at itself cannot be opened, even by root,
    // which permission bits would not stop.
    TemporaryXDGHome home;
    ModuleLogCapture log;
    LockedJSONFile file(home.config() / "shared.json");
    // The link is relative and names itself, so following it loops.
    std::filesystem::create_symlink(file.path().filename(), file.path());

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(file.read().empty());
    EXPECT_EQ(log.count(LogLevel::warning), 1u);
    // read gives an empty object here, but update throws rather than overwrite contents it could
    // not read. The link stays, and no ".corrupt" copy is made.
    EXPECT_THROW(increment(file, "counter"), platform::foundation::Error);
    EXPECT_TRUE(std::filesystem::is_symlink(file.path()));
    EXPECT_FALSE(std::filesystem::exists(file.path().string() + ".corrupt"));
}

TEST(LockedJSONFile, AFailingChangeLeavesTheFileAsItWas)
{
    TemporaryXDGHome home;
    LockedJSONFile file(home.config() / "shared.json");
    increment(file, "counter");
    auto before = readText(file.path());
    // The change sets 99 and then throws. The file keeps its earlier bytes, so the change in
    // memory is dropped.
    EXPECT_THROW(file.update([](boost::json::object& values) {
        values["counter"] = 99;
        throw std::runtime_error("changed its mind");
    }),
        std::runtime_error);
    EXPECT_EQ(readText(file.path()), before);
    // The lock was let go: the next writer gets through.
    increment(file, "counter");
    // The earlier 1 plus this increment gives 2, not 100, so 99 never reached the file.
    EXPECT_EQ(counter(file, "counter"), 2);
}
