// The lock of a display: how the environment's display names are read, who
// holds a taken name, what keeps a name held or frees it, and that no other
// user of the machine can take one first.

#include "BrivelExtension/app/InstanceLock.h"
#include "BrivelExtension/app/detail/InstanceLockSteps.h"
#include "BrivelExtension/app/tests/LockHolderProcess.h"
#include "BrivelExtension/app/tests/PrivateSessionBus.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/ProcessStatus.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/EnvironmentVariable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <variant>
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

// A program that a holder in another process started ("start-child", or
// "start-child-with-bus" to hand it the lock's connection): `sleep`, ended
// with the object.
class HoldersChild {
public:
    HoldersChild(ChildProcess& holder, const std::string& command)
    {
        holder.writeInput(command + "\n");
        const auto said = holder.readLine();
        const pid_t pid = said && said->starts_with("started ") ? std::atoi(said->c_str() + 8) : 0;
        if (pid > 0)
            m_started = platform::foundation::processStatus(pid);
        if (m_started && !m_started->hasEnded())
            m_pid = pid;
        else
            ADD_FAILURE() << "no child: " << said.value_or(holder.errorOutput());
    }
    HoldersChild(const HoldersChild&) = delete;
    HoldersChild& operator=(const HoldersChild&) = delete;
    ~HoldersChild() { end(); }

    bool isStarted() const { return m_pid > 0; }

    // Kills it and waits until its descriptors have closed: the kernel
    // closes them as the process ends, before whichever process reaps it
    // does so.
    void end()
    {
        if (m_pid <= 0 || ::kill(m_pid, SIGKILL) != 0)
            return;
        for (;;) {
            auto status = platform::foundation::processStatus(m_pid);
            if (!status || status->hasEnded() || status->startTime != m_started->startTime)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
    std::optional<platform::foundation::ProcessStatus> m_started;
};

// Each test on a session bus of its own, which this process uses.
class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning()) << bus.whyNot();
        m_address.emplace("DBUS_SESSION_BUS_ADDRESS", bus.address());
    }

    // A holder of `display` in another process, once it has taken it.
    std::unique_ptr<ChildProcess> startHolder(const DisplayName& display)
    {
        auto holder = startLockHolder(bus.address(), display.name);
        if (holder->readLine() == "taken")
            return holder;
        ADD_FAILURE() << "not taken: " << holder->output() << holder->errorOutput();
        return nullptr;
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
    auto holder = startHolder(display);
    ASSERT_TRUE(holder);
    auto named = holderOf({ display });
    ASSERT_TRUE(named);
    EXPECT_EQ(named->processIdentifier, holder->pid());
    EXPECT_TRUE(named->isIdentifiedAsOwnUsers());

    holder->kill();
    EXPECT_TRUE(takeFreshly({ display }));
}

// A holder that has started another program (the browser a row opens,
// say) and is then killed outright leaves its displays free: the program
// did not inherit its bus connection, which would keep the names.
TEST_F(InstanceLockTest, AProgramStartedByAHolderThatWasKilledDoesNotHoldItsDisplays)
{
    const auto display = uniqueDisplay();
    auto holder = startHolder(display);
    ASSERT_TRUE(holder);
    HoldersChild child(*holder, "start-child");
    ASSERT_TRUE(child.isStarted());
    EXPECT_EQ(holderOf({ display }).value_or(InstanceLock::Holder {}).processIdentifier, holder->pid());

    holder->kill();
    EXPECT_TRUE(takeFreshly({ display }));
}

// The names go back to the bus when the lock is released, before its
// connection closes: the display is free at once, even where the connection
// stays open elsewhere (here a child that was handed it on purpose).
TEST_F(InstanceLockTest, ReleasingTheLockFreesItsDisplaysWhileItsConnectionStaysOpen)
{
    const auto display = uniqueDisplay();
    auto holder = startHolder(display);
    ASSERT_TRUE(holder);
    HoldersChild child(*holder, "start-child-with-bus");
    ASSERT_TRUE(child.isStarted());
    holder->writeInput("release\n");
    ASSERT_EQ(holder->readLine(), "released") << holder->output();

    EXPECT_TRUE(takeFreshly({ display }));
}

// The bus frees the names of a holder that has just ended only once it has
// seen its connection close: such a holder is waited out, and one whose
// names the bus keeps past the wait is refused. A child that holds the dead
// holder's connection makes either at will: it ends while the copy waits, or
// outlives the wait.
TEST_F(InstanceLockTest, WaitsOutAHolderThatHasJustEndedAndRefusesOneTheBusKeeps)
{
    for (const bool childEnds : { true, false }) {
        SCOPED_TRACE(childEnds ? "the connection closes while the copy waits" : "the connection stays open");
        const auto display = uniqueDisplay();
        auto holder = startHolder(display);
        ASSERT_TRUE(holder);
        HoldersChild child(*holder, "start-child-with-bus");
        ASSERT_TRUE(child.isStarted());
        holder->kill();

        int waits = 0;
        try {
            auto taken = detail::InstanceLockSteps::take({ display }, [&](int) {
                if (++waits == 1 && childEnds)
                    child.end();
            });
            EXPECT_TRUE(childEnds) << "taken while the bus keeps the name";
            EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(taken))
                << "held by pid " << std::get<InstanceLock::Holder>(taken).processIdentifier.value_or(-1);
        } catch (const platform::foundation::Error& error) {
            EXPECT_FALSE(childEnds) << error.what();
            EXPECT_EQ(error.code(), InstanceLock::kNameRefused);
            EXPECT_EQ(error.localizedDescription(),
                "the lock of " + display.description() + " stays held by a process that has ended");
        }
        EXPECT_GE(waits, 1);
        child.end();
        EXPECT_TRUE(takeFreshly({ display }));
    }
}

// The bus names the holder's process and user as they were when it
// connected. A process of another user under that identifier now (once the
// holder has ended, the kernel may give its identifier to anyone) is not the
// holder, nor a copy of the program. The holder here becomes another user
// itself, keeping its connection, which makes the case at will.
TEST_F(InstanceLockTest, AHoldersProcessThatIsNowAnotherUsersIsNoCopy)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "runs a process as another user, which takes root";
    const auto display = uniqueDisplay();
    auto holder = startHolder(display);
    ASSERT_TRUE(holder);
    holder->writeInput("become-user " + std::to_string(kOtherUser) + "\n");
    ASSERT_EQ(holder->readLine(), "became " + std::to_string(kOtherUser)) << holder->output();

    try {
        auto taken = InstanceLock::take({ display });
        ADD_FAILURE() << (std::holds_alternative<InstanceLock::Holder>(taken) ? "named as a copy" : "taken");
    } catch (const platform::foundation::Error& error) {
        EXPECT_EQ(error.code(), InstanceLock::kNameRefused) << error.what();
    }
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
