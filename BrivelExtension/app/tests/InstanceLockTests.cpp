// The lock of a display: how the environment's display names are read, who
// holds a taken name, what keeps a name held or frees it, and that no other
// user of the machine can take one first.

#include "BrivelExtension/app/InstanceLock.h"
#include "BrivelExtension/app/tests/LockHolderProcess.h"
#include "BrivelExtension/app/tests/PrivateSessionBus.h"

#include "platform/foundation/Error.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/EnvironmentVariable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace BrivelExtension {
namespace {

using Protocol = DisplayName::Protocol;
using platform::testing::ChildProcess;
using testing::kOtherUser;
using testing::PrivateSessionBus;
using testing::startLockHolder;

// Names no other test process uses, should two share a bus.
DisplayName uniqueDisplay(Protocol protocol = Protocol::x11)
{
    static int count = 0;
    return { protocol, ":instance-lock-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count) };
}

std::unique_ptr<InstanceLock> takeFreshly(const std::vector<DisplayName>& displays)
{
    auto taken = InstanceLock::take(displays);
    if (auto* holder = std::get_if<InstanceLock::Holder>(&taken)) {
        ADD_FAILURE() << holder->display.description() << " is held by pid "
                      << holder->processIdentifier.value_or(-1);
        return nullptr;
    }
    return std::get<std::unique_ptr<InstanceLock>>(std::move(taken));
}

std::optional<InstanceLock::Holder> holderOf(const std::vector<DisplayName>& displays)
{
    auto taken = InstanceLock::take(displays);
    if (auto* holder = std::get_if<InstanceLock::Holder>(&taken))
        return *holder;
    return std::nullopt;
}

// Each test on a session bus of its own, which this process uses.
class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning()) << bus.whyNot();
        m_address.emplace("DBUS_SESSION_BUS_ADDRESS", bus.address());
    }

    PrivateSessionBus bus { PrivateSessionBus::Admits::ownUser };

private:
    std::optional<platform::testing::EnvironmentVariable> m_address;
};

TEST(InstanceLock, ReadsEachDisplayAsTheProgramReachesIt)
{
    struct Case {
        const char* x11;
        const char* wayland;
        const char* runtime;
        std::vector<DisplayName> names;
    };
    const std::vector<Case> cases = {
        { nullptr, nullptr, "/run/user/1000", {} },
        { "", "", "/run/user/1000", {} },
        { ":0", nullptr, nullptr, { { Protocol::x11, ":0" } } },
        // The screen is part of the display.
        { ":0.0", nullptr, nullptr, { { Protocol::x11, ":0" } } },
        { ":1.2", nullptr, nullptr, { { Protocol::x11, ":1" } } },
        { "unix:0", nullptr, nullptr, { { Protocol::x11, ":0" } } },
        // Another host, as over ssh's forwarding, is another display.
        { "localhost:10.0", nullptr, nullptr, { { Protocol::x11, "localhost:10" } } },
        { "tcp/localhost:10", nullptr, nullptr, { { Protocol::x11, "localhost:10" } } },
        // What libxcb cannot read is kept as it is.
        { "no display", nullptr, nullptr, { { Protocol::x11, "no display" } } },
        // A relative Wayland name lies in the runtime folder; the desktop
        // runs hand it on absolute, with a runtime folder of their own.
        { nullptr, "wayland-0", "/run/user/1000", { { Protocol::wayland, "/run/user/1000/wayland-0" } } },
        { nullptr, "/run/user/1000//wayland-0", "/tmp/private/run",
            { { Protocol::wayland, "/run/user/1000/wayland-0" } } },
        { nullptr, "/run/user/1000/../1000/./wayland-0", nullptr,
            { { Protocol::wayland, "/run/user/1000/wayland-0" } } },
        { nullptr, "wayland-0", nullptr, { { Protocol::wayland, "wayland-0" } } },
        // X11 beside Wayland: both.
        { ":0", "wayland-0", "/run/user/1000",
            { { Protocol::x11, ":0" }, { Protocol::wayland, "/run/user/1000/wayland-0" } } },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(std::string(entry.x11 ? entry.x11 : "(unset)") + " "
            + (entry.wayland ? entry.wayland : "(unset)"));
        EXPECT_EQ(displayNames(entry.x11, entry.wayland, entry.runtime), entry.names);
    }
}

TEST(InstanceLock, DescribesADisplayOnOneLine)
{
    EXPECT_EQ((DisplayName { Protocol::x11, ":0" }.description()), "display :0");
    EXPECT_EQ((DisplayName { Protocol::wayland, "/run/user/1000/wayland-0" }.description()),
        "Wayland display /run/user/1000/wayland-0");
    EXPECT_EQ(
        (DisplayName { Protocol::x11, ":0\nforged line\r\x7f" }.description()), "display :0?forged line??");
}

TEST_F(InstanceLockTest, NamesTheHolderOfATakenDisplayUntilItIsReleased)
{
    const auto x11 = uniqueDisplay();
    const auto wayland = uniqueDisplay(Protocol::wayland);
    // Any name, however odd, makes a name the bus takes.
    const DisplayName odd { Protocol::x11, std::string(300, '.') + "\n:0 \xff" };
    auto lock = takeFreshly({ x11, wayland, odd });
    ASSERT_TRUE(lock);

    // Each display alone, and with a free one before it.
    const std::vector<std::vector<DisplayName>> takes
        = { { x11 }, { wayland }, { odd }, { uniqueDisplay(), wayland } };
    for (const auto& displays : takes) {
        auto holder = holderOf(displays);
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder->display, displays.back());
        EXPECT_EQ(holder->processIdentifier, ::getpid());
        EXPECT_EQ(holder->userIdentifier, ::getuid());
        EXPECT_TRUE(holder->isIdentifiedAsOwnUsers());
    }
    // The same name under the other protocol is another display.
    EXPECT_TRUE(takeFreshly({ { Protocol::wayland, x11.name } }));

    lock.reset();
    EXPECT_TRUE(takeFreshly({ x11, wayland, odd }));
}

TEST_F(InstanceLockTest, TakesNoDisplayWhenOneIsHeld)
{
    const auto free = uniqueDisplay();
    const auto held = uniqueDisplay();
    auto lock = takeFreshly({ held });
    ASSERT_TRUE(lock);
    ASSERT_TRUE(holderOf({ free, held }));
    EXPECT_TRUE(takeFreshly({ free }));
}

// A holder killed outright frees its display at once, and one that runs is
// named with its process.
TEST_F(InstanceLockTest, AHolderInAnotherProcessHoldsTheDisplayUntilItEnds)
{
    const auto display = uniqueDisplay();
    auto holder = startLockHolder(bus.address(), display.name);
    ASSERT_EQ(holder->readLine(), "taken") << holder->errorOutput();
    auto named = holderOf({ display });
    ASSERT_TRUE(named);
    EXPECT_EQ(named->processIdentifier, holder->pid());
    EXPECT_TRUE(named->isIdentifiedAsOwnUsers());

    holder->kill();
    EXPECT_TRUE(takeFreshly({ display }));
}

// A program the holder started (the browser a row opens, say) must not keep
// the name once the holder has ended.
TEST_F(InstanceLockTest, ProgramsStartedByTheHolderDoNotHoldItsDisplays)
{
    const auto display = uniqueDisplay();
    auto lock = takeFreshly({ display });
    ASSERT_TRUE(lock);
    auto child = ChildProcess::start({ "sleep", "60" });
    lock.reset();
    EXPECT_TRUE(takeFreshly({ display }));
    child->kill();
}

// Without a bus there is no lock to take: the copy cannot start, and says
// why, soon also where a bus takes the connection and never answers (sd-bus
// itself would wait 90 s); with no display it needs none.
TEST(InstanceLock, SaysWhenThereIsNoSessionBus)
{
    testing::TemporaryFolder folder;
    const auto silent = folder.path() / "silent";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(silent.string().size(), sizeof address.sun_path);
    silent.string().copy(address.sun_path, silent.string().size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);

    const struct {
        std::string address;
        std::string description;
    } cases[] = {
        { "unix:path=" + (folder.path() / "gone").string(),
            "no session bus (DBUS_SESSION_BUS_ADDRESS does not answer: " },
        { "unix:path=" + silent.string(),
            "no session bus (DBUS_SESSION_BUS_ADDRESS does not answer: no answer within 5 s)" },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.address);
        platform::testing::EnvironmentVariable bus("DBUS_SESSION_BUS_ADDRESS", entry.address);
        const auto start = std::chrono::steady_clock::now();
        try {
            InstanceLock::take({ uniqueDisplay() });
            ADD_FAILURE() << "taken";
        } catch (const platform::foundation::Error& error) {
            EXPECT_EQ(error.code(), InstanceLock::kNoSessionBus);
            EXPECT_EQ(std::string(error.what()).rfind(entry.description, 0), 0u) << error.what();
        }
        // Generous, and still far from sd-bus's own 90 s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(45));
        EXPECT_TRUE(takeFreshly({}));
    }
    ::close(listener);
}

// The bus going away takes the locks with it; the holder learns so instead
// of spinning on a connection that stays readable.
TEST_F(InstanceLockTest, TellsWhenTheBusHasGone)
{
    auto lock = takeFreshly({ uniqueDisplay() });
    ASSERT_TRUE(lock);
    ASSERT_GE(lock->descriptor(), 0);
    EXPECT_TRUE(lock->processMessages());
    bus.stop();
    pollfd readable { lock->descriptor(), POLLIN, 0 };
    ASSERT_EQ(::poll(&readable, 1, 30'000), 1);
    EXPECT_FALSE(lock->processMessages());
    // Closed with the connection: nothing left to watch.
    EXPECT_EQ(lock->descriptor(), -1);
    EXPECT_FALSE(lock->processMessages());
}

// Another user of the machine cannot reach the user's session bus, so it
// can neither take a display's lock first nor pass for a copy that runs.
TEST_F(InstanceLockTest, AnotherUserCannotTakeTheLock)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "runs a process as another user, which takes root";
    const auto display = uniqueDisplay();
    auto other = startLockHolder(bus.address(), display.name, kOtherUser);
    auto said = other->readLine();
    ASSERT_TRUE(said) << other->errorOutput();
    EXPECT_EQ(said->rfind("failed no session bus", 0), 0u) << *said;
    EXPECT_EQ(other->exitCode(), 1);
    EXPECT_TRUE(takeFreshly({ display }));
}

// On a bus that lets every user in, another user can own the name first:
// the holder is then named as that user's, and not taken for a copy of the
// program.
TEST(InstanceLock, NamesAnotherUserWhoHoldsTheName)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "runs a process as another user, which takes root";
    PrivateSessionBus everyone(PrivateSessionBus::Admits::everyUser);
    ASSERT_TRUE(everyone.isRunning()) << everyone.whyNot();
    const auto display = uniqueDisplay();
    auto other = startLockHolder(everyone.address(), display.name, kOtherUser);
    ASSERT_EQ(other->readLine(), "taken") << other->output() << other->errorOutput();

    auto mine = startLockHolder(everyone.address(), display.name);
    EXPECT_EQ(mine->readLine(), "held " + std::to_string(other->pid()) + " " + std::to_string(kOtherUser))
        << mine->errorOutput();
}

TEST(InstanceLockHolder, IsTheUsersOwnOnlyWithItsUserAndProcessKnown)
{
    const DisplayName display { Protocol::x11, ":0" };
    const struct {
        std::optional<pid_t> process;
        std::optional<uid_t> user;
        bool own;
    } cases[] = {
        { 1234, ::getuid(), true },
        { std::nullopt, ::getuid(), false },
        { 1234, ::getuid() + 1, false },
        { 1234, std::nullopt, false },
        { std::nullopt, std::nullopt, false },
    };
    for (const auto& entry : cases)
        EXPECT_EQ(
            (InstanceLock::Holder { display, entry.process, entry.user }.isIdentifiedAsOwnUsers()), entry.own)
            << entry.process.value_or(-1) << " " << entry.user.value_or(-1);
}

} // namespace
} // namespace BrivelExtension
