#include "platform/notifications/detail/SessionBusChannel.h"

#include "platform/notifications/detail/Wire.h"

#include "logging/Logger.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace platform::notifications::detail {

namespace {

// A bus that accepts the connection but never answers must not hold up the
// first user of the centre for the library's default of 25 s.
constexpr auto kSetUpTimeout = std::chrono::seconds(5);
constexpr auto kFlushPatience = std::chrono::seconds(1);

void logWarning(std::string const& message)
{
    Tracewell::Logger::module()->log(Tracewell::LogLevel::warning, message);
}

std::string matchRule()
{
    return std::string("type='signal',path='") + kObjectPath + "',interface='" + kInterfaceName + "',member='"
        + kSignalName + "'";
}

} // namespace

std::unique_ptr<SessionBusChannel> SessionBusChannel::open(
    std::function<void()> onThreadStart, std::function<void(Notification const&)> deliver)
{
    std::unique_ptr<SessionBusChannel> channel;
    try {
        auto connection = sdbus::createSessionBusConnection();
        connection->setMethodCallTimeout(kSetUpTimeout);
        channel.reset(new SessionBusChannel(std::move(connection), std::move(deliver)));
    } catch (sdbus::Error const& error) {
        logWarning("No D-Bus session bus (" + error.getMessage()
            + "): distributed notifications will be neither sent nor received");
        return nullptr;
    }
    if (!channel->m_wakeUp.isValid()) {
        logWarning("Distributed notifications are off: no eventfd (errno " + std::to_string(errno) + ")");
        return nullptr;
    }
    channel->m_thread = std::thread(
        [channel = channel.get(), onThreadStart = std::move(onThreadStart)] { channel->run(onThreadStart); });
    return channel;
}

SessionBusChannel::SessionBusChannel(
    std::unique_ptr<sdbus::IConnection> connection, std::function<void(Notification const&)> deliver)
    : m_connection(std::move(connection))
    , m_wakeUp(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_deliver(std::move(deliver))
{
    m_object = sdbus::createObject(*m_connection, kObjectPath);
    // Installed before the first post can be made, so that a centre sees its
    // own notifications and those posted after it was created.
    m_match = m_connection->addMatch(matchRule(), [this](sdbus::Message& message) { received(message); });
}

SessionBusChannel::~SessionBusChannel()
{
    if (m_thread.joinable()) {
        if (std::this_thread::get_id() == m_thread.get_id()) {
            std::fputs("DistributedNotificationCenter destroyed on its own thread\n", stderr);
            std::abort();
        }
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        wake();
        m_thread.join();
    }
    // The connection is flushed as it closes, so posts already handed to it
    // still leave.
    m_match.reset();
    m_object.reset();
    m_connection.reset();
}

void SessionBusChannel::stop(std::chrono::milliseconds patience)
{
    if (!m_thread.joinable() || std::this_thread::get_id() == m_thread.get_id())
        return;
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    lock.unlock();
    wake();
    lock.lock();
    if (m_finishedChanged.wait_for(lock, patience, [&] { return m_finished; })) {
        lock.unlock();
        m_thread.join();
    }
}

void SessionBusChannel::post(Notification notification)
{
    if (m_broken)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(notification));
    }
    wake();
}

void SessionBusChannel::wake()
{
    uint64_t const one = 1;
    // A full counter still wakes the thread; nothing is lost by a failed write.
    [[maybe_unused]] auto written = ::write(m_wakeUp.get(), &one, sizeof one);
}

void SessionBusChannel::run(std::function<void()> onThreadStart)
{
    onThreadStart();
    try {
        for (;;) {
            sendQueued();
            while (m_connection->processPendingRequest()) { }
            {
                std::lock_guard lock(m_mutex);
                if (m_stopping && m_queue.empty())
                    break;
            }
            auto const pollData = m_connection->getEventLoopPollData();
            pollfd descriptors[] = {
                { pollData.fd, pollData.events, 0 },
                { m_wakeUp.get(), POLLIN, 0 },
            };
            if (::poll(descriptors, 2, pollData.getPollTimeout()) < 0 && errno != EINTR)
                throw std::system_error(errno, std::generic_category(), "poll");
            if (descriptors[1].revents & POLLIN) {
                uint64_t count;
                [[maybe_unused]] auto read = ::read(m_wakeUp.get(), &count, sizeof count);
            }
        }
        flushWrites();
    } catch (std::exception const& error) {
        // The root of the thread: a bus that went away ends delivery for good.
        m_broken = true;
        logWarning(std::string("Lost the D-Bus session bus (") + error.what()
            + "): distributed notifications will be neither sent nor received");
        std::lock_guard lock(m_mutex);
        m_queue.clear();
    }
    std::lock_guard lock(m_mutex);
    m_finished = true;
    m_finishedChanged.notify_all();
}

void SessionBusChannel::flushWrites()
{
    // What the socket did not take at once waits in the connection's queue;
    // give it a moment to leave before the thread ends.
    auto const deadline = std::chrono::steady_clock::now() + kFlushPatience;
    while (m_connection->getEventLoopPollData().events & POLLOUT) {
        if (std::chrono::steady_clock::now() >= deadline)
            return;
        pollfd descriptor { m_connection->getEventLoopPollData().fd, POLLOUT, 0 };
        ::poll(&descriptor, 1, 100);
        m_connection->processPendingRequest();
    }
}

void SessionBusChannel::sendQueued()
{
    std::deque<Notification> queue;
    {
        std::lock_guard lock(m_mutex);
        queue.swap(m_queue);
    }
    for (auto const& notification : queue) {
        // One notification the bus refuses (too large, say) is lost alone; a
        // lost connection shows in the next round of processing.
        try {
            auto signal = m_object->createSignal(kInterfaceName, kSignalName);
            encode(signal, notification);
            m_object->emitSignal(signal);
        } catch (sdbus::Error const& error) {
            Tracewell::Logger::module()->log(Tracewell::LogLevel::error,
                "Could not post distributed notification \"" + notification.name
                    + "\": " + error.getMessage());
        }
    }
}

void SessionBusChannel::received(sdbus::Message& message)
{
    // Anyone on the bus can send this signal: read it defensively, and keep
    // every failure, of the reading or of an observer, from unwinding into sd-bus.
    Notification notification;
    try {
        notification = decode(message);
    } catch (sdbus::Error const& error) {
        logWarning("Dropped a malformed distributed notification from " + message.getSender() + ": "
            + error.getMessage());
        return;
    } catch (std::exception const& error) {
        logWarning(
            "Dropped a malformed distributed notification from " + message.getSender() + ": " + error.what());
        return;
    }
    m_deliver(notification);
}

} // namespace platform::notifications::detail
