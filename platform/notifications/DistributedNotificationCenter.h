// DistributedNotificationCenter: broadcasts named notifications to every
// observer in the user's session, across processes, over the D-Bus session bus.
//
// What it reproduces of the platform's distributed notification centre:
// - a notification posted by any process of the session reaches every observer
//   of its name in every process, the poster's own observers included;
// - delivery is always immediate (there is no suspended or coalesced delivery);
// - the notifications of one poster arrive in the order they were posted; those
//   of different posters in the order the bus carried them;
// - posting never blocks on observers and never fails: with no session bus the
//   centre logs one warning and from then on delivers nothing.
// What it does not: filtering observers by object, observing every name at once,
// suspension, user info beyond text and boolean values.
//
// Threads: post() and addObserver() may be called from any thread. Observer
// blocks run on the centre's own thread, one at a time, in the order the
// observers were added; they must not block for long, since they hold up every
// later delivery of the centre. A block that throws is logged and the others
// still run.
//
//   auto& center = platform::notifications::DistributedNotificationCenter::defaultCenter();
//   auto observer = center.addObserver("ipc-core.IPCServerDidStart", [](auto const& notification) {
//       if (auto const* name = notification.string("machServiceName")) reconnectIfServing(*name);
//   });
//   center.post("ipc-core.IPCServerDidStart", std::nullopt, { { "machServiceName", name } });
#pragma once

#include "platform/notifications/Notification.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::notifications {

namespace detail {
class ObserverTable;
struct ObserverEntry;
class SessionBusChannel;
} // namespace detail

// Domain of the errors post() throws for input that cannot travel.
inline constexpr std::string_view kDistributedNotificationErrorDomain = "platform.notifications";

class DistributedNotificationCenter {
public:
    using Block = std::function<void(Notification const&)>;

    // Keeps an observer's block registered for as long as it lives. Releasing
    // it (or reset()) removes the observer: when that returns, the block is not
    // running and will not run again, unless the release happens inside a block
    // on the centre's thread, where the running block simply finishes. So a
    // release from another thread waits for a running call of that block: do
    // not release while holding a lock the block takes. It may outlive the centre.
    class Observer {
    public:
        Observer() = default;
        Observer(Observer&&) noexcept;
        Observer& operator=(Observer&&) noexcept;
        Observer(Observer const&) = delete;
        Observer& operator=(Observer const&) = delete;
        ~Observer();

        void reset();

    private:
        friend class DistributedNotificationCenter;
        Observer(std::weak_ptr<detail::ObserverTable>, std::shared_ptr<detail::ObserverEntry>);

        std::weak_ptr<detail::ObserverTable> m_table;
        std::shared_ptr<detail::ObserverEntry> m_entry;
    };

    // The process-wide centre, connected on first use to the session bus of
    // DBUS_SESSION_BUS_ADDRESS; it lives until the process ends. When the process
    // exits normally (std::exit, return from main) it sends what has been posted
    // and stops delivering, waiting a couple of seconds at most for a block that
    // is still running.
    static DistributedNotificationCenter& defaultCenter();

    // A centre with its own connection to the session bus of
    // DBUS_SESSION_BUS_ADDRESS. Connecting waits for the bus's answer, bounded by
    // a few seconds for a bus that accepts connections but does not answer; a
    // bus that is not there fails at once. Never throws: without a bus it logs
    // one warning and works as a centre that delivers nothing.
    static std::unique_ptr<DistributedNotificationCenter> create();

    DistributedNotificationCenter(DistributedNotificationCenter const&) = delete;
    DistributedNotificationCenter& operator=(DistributedNotificationCenter const&) = delete;
    // Sends what has been posted, then stops the centre's thread. Must not run
    // on that thread (from inside a block): that is a programming error and aborts.
    ~DistributedNotificationCenter();

    // Calls `block` on the centre's thread for every notification named `name`
    // that any process of the session posts from now on.
    [[nodiscard]] Observer addObserver(std::string name, Block block);

    // Queues the notification for every observer of `name` in the session and
    // returns at once. Throws foundation::Error (kDistributedNotificationErrorDomain,
    // code 1) when a string is not valid UTF-8 or holds a NUL character, which
    // the bus cannot carry; nothing is posted then.
    void post(std::string name, std::optional<std::string> object = std::nullopt, UserInfo userInfo = {});

    // Whether the centre has a working connection to the bus.
    bool isConnected() const;

private:
    DistributedNotificationCenter();

    std::shared_ptr<detail::ObserverTable> m_table;
    std::unique_ptr<detail::SessionBusChannel> m_channel;
};

} // namespace platform::notifications
