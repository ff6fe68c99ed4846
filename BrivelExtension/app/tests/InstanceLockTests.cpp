// The lock of a display: how the environment's display names are read, who
// holds a taken name, and what keeps a name held or frees it.

#include "BrivelExtension/app/InstanceLock.h"

#include "platform/testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace BrivelExtension {
namespace {

using Protocol = DisplayName::Protocol;

// Names no other test process uses: every test process on the machine
// shares the abstract namespace.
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

bool isReadable(int descriptor)
{
    pollfd readable { descriptor, POLLIN, 0 };
    return ::poll(&readable, 1, 0) == 1;
}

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
    EXPECT_EQ((DisplayName { Protocol::x11, ":0\nforged line\r\x7f" }.description()), "display :0?forged line??");
}

TEST(InstanceLock, NamesTheHolderOfATakenDisplayUntilItIsReleased)
{
    const auto x11 = uniqueDisplay();
    const auto wayland = uniqueDisplay(Protocol::wayland);
    auto lock = takeFreshly({ x11, wayland });
    ASSERT_TRUE(lock);

    // Each display alone, and with a free one before it.
    const std::vector<std::vector<DisplayName>> takes = { { x11 }, { wayland }, { uniqueDisplay(), wayland } };
    for (const auto& displays : takes) {
        auto holder = holderOf(displays);
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder->display, displays.back());
        EXPECT_EQ(holder->processIdentifier, ::getpid());
        EXPECT_EQ(holder->userIdentifier, ::getuid());
    }
    // The same name under the other protocol is another display.
    EXPECT_TRUE(takeFreshly({ { Protocol::wayland, x11.name } }));

    lock.reset();
    EXPECT_TRUE(takeFreshly({ x11, wayland }));
}

TEST(InstanceLock, TakesNoDisplayWhenOneIsHeld)
{
    const auto free = uniqueDisplay();
    const auto held = uniqueDisplay();
    auto lock = takeFreshly({ held });
    ASSERT_TRUE(lock);
    ASSERT_TRUE(holderOf({ free, held }));
    EXPECT_TRUE(takeFreshly({ free }));
}

// A refused take leaves a connection waiting on the holder's socket; left
// there, they filled the waiting room, and later copies were refused without
// the holder's process.
TEST(InstanceLock, ClosesTheConnectionsOfRefusedTakes)
{
    const auto display = uniqueDisplay();
    auto lock = takeFreshly({ display });
    ASSERT_TRUE(lock);
    ASSERT_EQ(lock->descriptors().size(), 1u);
    const int socket = lock->descriptors().front();
    EXPECT_FALSE(isReadable(socket));
    for (int refused = 0; refused < 40; ++refused) {
        SCOPED_TRACE(refused);
        auto holder = holderOf({ display });
        ASSERT_TRUE(holder);
        EXPECT_EQ(holder->processIdentifier, ::getpid());
        EXPECT_TRUE(isReadable(socket));
        lock->closeWaitingConnections();
        EXPECT_FALSE(isReadable(socket));
    }
}

// A program the holder started (the browser a row opens, say) must not keep
// the name once the holder has ended.
TEST(InstanceLock, ProgramsStartedByTheHolderDoNotHoldItsDisplays)
{
    const auto display = uniqueDisplay();
    auto lock = takeFreshly({ display });
    ASSERT_TRUE(lock);
    auto child = platform::testing::ChildProcess::start({ "sleep", "60" });
    lock.reset();
    EXPECT_TRUE(takeFreshly({ display }));
    child->kill();
}

// Another user can bind a name in the abstract namespace first; the holder
// then is that user's, not a copy of the program.
TEST(InstanceLock, NamesAnotherUserWhoHoldsTheName)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "holds a name as another user, which takes root";
    constexpr uid_t kOtherUser = 65534;
    const auto display = uniqueDisplay();
    // The kernel records the listening process's effective user.
    ASSERT_EQ(::seteuid(kOtherUser), 0);
    auto lock = InstanceLock::take({ display });
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(lock));

    auto holder = holderOf({ display });
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->userIdentifier, kOtherUser);
    EXPECT_EQ(holder->processIdentifier, ::getpid());
}

} // namespace
} // namespace BrivelExtension
