#include "platform/foundation/RegularFile.h"
#include "platform/foundation/detail/RegularFileSteps.h"

#include "platform/testing/FifoHangGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// Whether thread `thread` of this process waits in an open, as it does on a
// FIFO that nothing has opened from the other end; false when it has not
// come to wait there within 30 s.
bool isWaitingInOpen(const std::atomic<pid_t>& thread)
{
    const std::string open = std::to_string(SYS_openat) + " ";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (thread != 0) {
            std::string call;
            std::getline(std::ifstream("/proc/self/task/" + std::to_string(thread) + "/syscall"), call);
            if (call.starts_with(open))
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace

// Every kind of path a caller may meet, each read with a cap of 64 bytes:
// what is read, or how it is refused and whether the refusal says what the
// path led to. The FIFO has no writer: a read that waited for one would
// hang, which the guard turns into a failure.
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
        const auto outcome = platform::testing::runWithFifoHangGuard(
            entry.name, { folder / "fifo" }, [&]() -> std::variant<std::string, RegularFileError> {
                try {
                    return readRegularFile(path, kCap).bytes;
                } catch (const RegularFileError& error) {
                    return error;
                }
            });
        if (auto* bytes = std::get_if<std::string>(&outcome)) {
            EXPECT_EQ(entry.bytes, *bytes);
        } else if (auto* error = std::get_if<RegularFileError>(&outcome); entry.bytes) {
            ADD_FAILURE() << "refused: " << error->what();
        } else {
            EXPECT_EQ(error->failure(), entry.failure) << error->what();
            EXPECT_EQ(error->systemCode(), entry.systemCode) << error->what();
            EXPECT_EQ(error->status().has_value(), entry.examined);
            EXPECT_EQ(error->domain(), RegularFileError::kDomain);
            EXPECT_EQ(error->code(), static_cast<std::int64_t>(entry.failure));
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

// Whatever takes the name between the look at what it leads to and the open
// for reading (a writer's rename over the file, a FIFO, a device) is never
// opened: the file looked at is the one read. A read that opened a FIFO put
// there would wait for a writer: the guard fails the test instead of letting
// it hang.
TEST_F(RegularFileTest, ReadsTheFileItLookedAtWhateverTakesItsNameBeforeTheOpen)
{
    const auto path = folder / "settings";
    const struct {
        const char* name;
        std::function<void()> swap;
    } cases[] = {
        { "renamed over", [&] { fs::rename(write("next", "new"), path); } },
        { "removed", [&] { fs::remove(path); } },
        { "a FIFO in its place",
            [&] {
                fs::remove(path);
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            } },
        { "a link to /dev/zero in its place",
            [&] {
                fs::remove(path);
                fs::create_symlink("/dev/zero", path);
            } },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        fs::remove(path);
        write("settings", "old");
        int swaps = 0;
        const auto read = platform::testing::runWithFifoHangGuard(entry.name, { path }, [&]() -> std::string {
            try {
                return platform::foundation::detail::readRegularFile(path, kCap, [&] {
                    ++swaps;
                    entry.swap();
                }).bytes;
            } catch (const RegularFileError& error) {
                return std::string("refused: ") + error.what();
            }
        });
        EXPECT_EQ(read, "old");
        EXPECT_EQ(swaps, 1);
    }
}

// A FIFO that a writer waits on, opening it for writing, at the name from
// the start or put there between the look and the open: the read never
// opens it, so the writer goes on waiting. The kernel reports each open of
// a watched file before the open returns, so the test needs no wait.
TEST_F(RegularFileTest, LeavesAWriterWaitingOnAFifoItWasGiven)
{
    const auto path = folder / "settings";
    const auto fifo = folder / "fifo";
    // The FIFO comes to `path` as another link, so that the writer's name
    // for it stays.
    auto linkInPlace = [&] {
        ASSERT_EQ(::link(fifo.c_str(), (folder / "fifo link").c_str()), 0);
        fs::rename(folder / "fifo link", path);
    };
    for (const bool swappedIn : { false, true }) {
        SCOPED_TRACE(swappedIn ? "put in place before the open" : "at the name from the start");
        fs::remove(path);
        fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::atomic<pid_t> writerThread = 0;
        std::atomic<bool> writerWentOn = false;
        std::thread writer([&] {
            writerThread = ::gettid();
            const int end = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            writerWentOn = true;
            ::close(end);
        });
        // Lets the writer go on at the end of the case, however it ends.
        struct ReleaseWriter {
            const fs::path& fifo;
            std::thread& writer;
            ~ReleaseWriter()
            {
                const int end = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                writer.join();
                ::close(end);
            }
        } releaseWriter { fifo, writer };
        ASSERT_TRUE(isWaitingInOpen(writerThread)) << "the writer never came to wait";

        if (swappedIn)
            write("settings", "old");
        else
            linkInPlace();
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
        const auto read = platform::testing::runWithFifoHangGuard("the read", { fifo }, [&]() -> std::string {
            try {
                return platform::foundation::detail::readRegularFile(path, kCap, [&] {
                    if (swappedIn)
                        linkInPlace();
                }).bytes;
            } catch (const RegularFileError& error) {
                EXPECT_EQ(error.failure(), RegularFileError::Failure::notRegular) << error.what();
                return "refused";
            }
        });
        EXPECT_EQ(read, swappedIn ? "old" : "refused");
        alignas(inotify_event) char events[4096];
        EXPECT_LT(::read(watch, events, sizeof events), 0) << "opened";
        ::close(watch);
        EXPECT_TRUE(isWaitingInOpen(writerThread));
        EXPECT_FALSE(writerWentOn);
    }
}

// Opening a file that another open file holds a write lease on waits until
// the lease is broken, 45 s by default: the read fails at once instead. The
// kernel tells the lease's holder, this process, with SIGIO, which would end
// it.
TEST_F(RegularFileTest, FailsAtOnceOnAFileUnderALease)
{
    const auto path = write("leased", "x");
    struct sigaction ignore { };
    ignore.sa_handler = SIG_IGN;
    struct sigaction before { };
    ASSERT_EQ(::sigaction(SIGIO, &ignore, &before), 0);
    const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::fcntl(holder, F_SETLEASE, F_WRLCK), 0) << std::strerror(errno);
    try {
        readRegularFile(path, kCap);
        ADD_FAILURE() << "read";
    } catch (const RegularFileError& error) {
        EXPECT_EQ(error.failure(), RegularFileError::Failure::cannotOpen) << error.what();
        EXPECT_EQ(error.systemCode(), EWOULDBLOCK) << error.what();
    }
    ::close(holder);
    ::sigaction(SIGIO, &before, nullptr);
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
