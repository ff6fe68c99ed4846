#include "platform/foundation/RegularFile.h"
#include "platform/foundation/detail/RegularFileSteps.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::foundation::readRegularFile;
using platform::foundation::RegularFileError;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCap = 64;

class RegularFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "regular-file-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return folder / name;
    }

    fs::path folder;
};

} // namespace

// Every kind of path a caller may meet, each read with a cap of 64 bytes:
// what is read, or how it is refused and whether the refusal says what was
// opened. The FIFO has no writer: a read that waited for one would hang the
// test.
TEST_F(RegularFileTest, ReadsARegularFileWithinTheCapAndRefusesEverythingElse)
{
    using Failure = RegularFileError::Failure;
    struct Case {
        const char* name;
        std::function<fs::path()> make;
        std::optional<std::string> bytes; // else the failure below
        Failure failure = Failure::cannotOpen;
        int systemCode = 0;
        bool examined = false;
    };
    const std::string exactly(kCap, 'x');
    const Case cases[] = {
        { "regular", [&] { return write("icon.png", "\x89PNG bytes"); }, "\x89PNG bytes" },
        { "empty", [&] { return write("empty", ""); }, "" },
        { "exactly the cap", [&] { return write("exact", exactly); }, exactly },
        { "link to a regular file",
            [&] {
                write("target", "through the link");
                fs::create_symlink(folder / "target", folder / "link");
                return folder / "link";
            },
            "through the link" },
        { "a /proc file that claims 0 bytes and fits", [] { return fs::path("/proc/sys/kernel/ostype"); },
            "Linux\n" },
        { "over the cap", [&] { return write("large", exactly + "y"); }, std::nullopt, Failure::tooLarge, 0, true },
        { "a /proc file that claims 0 bytes and holds more", [] { return fs::path("/proc/self/maps"); },
            std::nullopt, Failure::tooLarge, 0, true },
        { "fifo without a writer",
            [&] {
                EXPECT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
                return folder / "fifo";
            },
            std::nullopt, Failure::notRegular, 0, true },
        { "directory", [&] { return folder; }, std::nullopt, Failure::notRegular, 0, true },
        { "link to /dev/zero",
            [&] {
                fs::create_symlink("/dev/zero", folder / "zero");
                return folder / "zero";
            },
            std::nullopt, Failure::notRegular, 0, true },
        { "missing", [&] { return folder / "missing"; }, std::nullopt, Failure::cannotOpen, ENOENT, false },
        { "dangling link",
            [&] {
                fs::create_symlink(folder / "gone", folder / "dangling");
                return folder / "dangling";
            },
            std::nullopt, Failure::cannotOpen, ENOENT, false },
        { "below a file", [&] { return write("plain", "x") / "below"; }, std::nullopt, Failure::cannotOpen, ENOTDIR,
            false },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        auto path = entry.make();
        if (entry.bytes) {
            EXPECT_EQ(readRegularFile(path, kCap).bytes, *entry.bytes);
            continue;
        }
        try {
            readRegularFile(path, kCap);
            ADD_FAILURE() << "read";
        } catch (const RegularFileError& error) {
            EXPECT_EQ(error.failure(), entry.failure) << error.what();
            EXPECT_EQ(error.systemCode(), entry.systemCode) << error.what();
            EXPECT_EQ(error.status().has_value(), entry.examined);
            EXPECT_EQ(error.domain(), RegularFileError::kDomain);
            EXPECT_EQ(error.code(), static_cast<std::int64_t>(entry.failure));
        }
    }
}

TEST_F(RegularFileTest, SaysWhyWithoutThePath)
{
    const struct {
        fs::path path;
        std::string description;
    } cases[] = {
        { write("large", std::string(kCap + 1, 'x')), "file larger than 64 bytes" },
        { folder, "not a regular file" },
        { folder / "missing", "No such file or directory" },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.path);
        try {
            readRegularFile(entry.path, kCap);
            ADD_FAILURE() << "read";
        } catch (const RegularFileError& error) {
            EXPECT_EQ(error.localizedDescription(), entry.description);
        }
    }
}

// A FIFO opened for reading lets a writer waiting on it go on, and opening
// a device can act by itself: what is refused is never opened, also through
// a link. The kernel reports every open of a watched file, so the test needs
// no writer and no wait.
TEST_F(RegularFileTest, NeverOpensWhatItRefuses)
{
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    fs::create_symlink(folder / "fifo", folder / "link to fifo");
    fs::create_directory(folder / "directory");

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const char* name : { "fifo", "directory" })
        ASSERT_GE(::inotify_add_watch(watch, (folder / name).c_str(), IN_OPEN), 0) << name;
    for (const char* name : { "fifo", "link to fifo", "directory" }) {
        SCOPED_TRACE(name);
        try {
            readRegularFile(folder / name, kCap);
            ADD_FAILURE() << "read";
        } catch (const RegularFileError& error) {
            EXPECT_EQ(error.failure(), RegularFileError::Failure::notRegular) << error.what();
        }
        alignas(inotify_event) char events[4096];
        EXPECT_LT(::read(watch, events, sizeof events), 0) << "opened";
    }
    ::close(watch);
}

// A writer that replaces the file whole (a rename over it) may do so between
// the look at the name and its open: the file it put there is read. A name
// that changes at every try, or that leads to anything but a regular file
// once opened, is refused.
TEST_F(RegularFileTest, ReadsTheFileThatReplacedItsNameAndRefusesANameThatKeepsChanging)
{
    using Failure = RegularFileError::Failure;
    const auto path = folder / "settings";
    const struct {
        const char* name;
        // Puts something else at `path` before the open of try `attempt`,
        // or leaves it.
        std::function<void(int attempt)> swap;
        std::optional<std::string> bytes; // else the failure below
        Failure failure = Failure::replaced;
    } cases[] = {
        { "replaced once",
            [&](int attempt) {
                if (attempt == 1)
                    fs::rename(write("next", "new"), path);
            },
            "new" },
        { "replaced at every try", [&](int) { fs::rename(write("next", "newer"), path); }, std::nullopt },
        { "a FIFO in its place",
            [&](int attempt) {
                if (attempt > 1)
                    return;
                fs::remove(path);
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            },
            std::nullopt, Failure::notRegular },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        fs::remove(path);
        write("settings", "old");
        int attempt = 0;
        try {
            auto file = platform::foundation::detail::readRegularFile(
                path, kCap, [&] { entry.swap(++attempt); });
            ASSERT_TRUE(entry.bytes) << "read " << file.bytes;
            EXPECT_EQ(file.bytes, *entry.bytes);
        } catch (const RegularFileError& error) {
            ASSERT_FALSE(entry.bytes) << error.what();
            EXPECT_EQ(error.failure(), entry.failure) << error.what();
            if (entry.failure == Failure::replaced) {
                EXPECT_EQ(error.localizedDescription(), "replaced while being opened");
                EXPECT_EQ(attempt, 3);
            }
        }
    }
}

// The refusals carry what the name led to, so that a caller can tell one
// damaged file from another that later takes its place.
TEST_F(RegularFileTest, ARefusalCarriesTheStatusOfWhatTheNameLedTo)
{
    auto path = write("large", std::string(kCap + 1, 'x'));
    struct stat expected { };
    ASSERT_EQ(::stat(path.c_str(), &expected), 0);
    try {
        readRegularFile(path, kCap);
        ADD_FAILURE() << "read";
    } catch (const RegularFileError& error) {
        ASSERT_TRUE(error.status());
        EXPECT_EQ(error.status()->st_ino, expected.st_ino);
        EXPECT_EQ(error.status()->st_dev, expected.st_dev);
        EXPECT_EQ(error.status()->st_size, static_cast<off_t>(kCap + 1));
    }
}
