/*
 * Carries named notifications between processes through a session-bus channel and hands them to
 * observers held in a shared table. post() checks every string it is given, then passes the
 * notification to the channel. The channel calls back once to record its delivery thread and then
 * once per notification, delivering through the table. An Observer holds only a weak reference to
 * the table, so releasing it removes its entry only while the table exists. The process-wide
 * centre is never destroyed; an exit handler stops its channel instead.
 */
#include "platform/notifications/DistributedNotificationCenter.h"

#include "platform/notifications/detail/ObserverTable.h"
#include "platform/notifications/detail/SessionBusChannel.h"

#include "logging/Logger.h"
#include "platform/foundation/Error.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace platform::notifications {

namespace {

// The bus carries only well-formed UTF-8 without NUL characters (no overlong
// forms, no surrogates, nothing past U+10FFFF).
bool isBusString(std::string_view text)
{
    auto const* byte = reinterpret_cast<unsigned char const*>(text.data());
    auto const* end = byte + text.size();
    while (byte < end) {
        unsigned char const lead = *byte;
        // NUL is refused even though it is a valid one-byte code point.
        if (lead == 0)
            return false;
        if (lead < 0x80) {
            ++byte;
            continue;
        }
        int length;
        uint32_t codePoint;
        // The lead byte's high bits give the length: 110xxxxx means two bytes, 1110xxxx three and
        // 11110xxx four. A continuation byte, or any lead from 0xF8 up, cannot start a character.
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut short by the end of the text is refused before its bytes are read.
        if (end - byte < length)
            return false;
        for (int index = 1; index < length; ++index) {
            if ((byte[index] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds its low six bits to the code point.
            codePoint = (codePoint << 6) | (byte[index] & 0x3F);
        }
        // The table gives the smallest code point that needs each length; anything below it is an
        // overlong form, and entries 0 and 1 are unused. For example, C0 80 decodes to 0, under
        // 0x80, and is refused. ED A0 80 decodes to the surrogate 0xD800, and F4 90 80 80 decodes
        // to 0x110000, past the limit.
        static constexpr uint32_t smallestOfLength[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (codePoint < smallestOfLength[length] || codePoint > 0x10FFFF
            || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        byte += length;
    }
    return true;
}

void requireBusString(std::string_view text, std::string_view what)
{
    if (!isBusString(text)) {
        throw foundation::Error(std::string(kDistributedNotificationErrorDomain), 1,
            { { std::string(foundation::NSLocalizedDescriptionKey),
                "The " + std::string(what)
                    + " of a distributed notification must be UTF-8 text without NUL characters." } });
    }
}

// How long the process's exit waits for a block that is still running.
constexpr std::chrono::milliseconds kExitPatience { 2000 };

} // namespace

DistributedNotificationCenter::Observer::Observer(
    std::weak_ptr<detail::ObserverTable> table, std::shared_ptr<detail::ObserverEntry> entry)
    : m_table(std::move(table))
    , m_entry(std::move(entry))
{
}

DistributedNotificationCenter::Observer::Observer(Observer&& other) noexcept
    : m_table(std::move(other.m_table))
    , m_entry(std::move(other.m_entry))
{
}

DistributedNotificationCenter::Observer& DistributedNotificationCenter::Observer::operator=(
    Observer&& other) noexcept
{
    // Guards against self-move. reset() first removes the observer this one held, so its block
    // stops before the other's entry is taken over.
    if (this != &other) {
        reset();
        m_table = std::move(other.m_table);
        m_entry = std::move(other.m_entry);
    }
    return *this;
}

DistributedNotificationCenter::Observer::~Observer()
{
    reset();
}

void DistributedNotificationCenter::Observer::reset()
{
    // Without its table the centre is gone, and with it the thread that could
    // have been running the block.
    if (auto table = m_table.lock(); table && m_entry)
        table->remove(m_entry);
    // Clearing both makes a second reset(), or the destructor after one, do nothing.
    m_table.reset();
    m_entry.reset();
}

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter()
{
    // Never destroyed: observers may be released, and notifications posted,
    // until the very end of the process. Its thread, though, is stopped at exit,
    // before the statics it uses go: the logger is made first, so that its
    // destruction comes after this handler.
    static auto* const center = [] {
        Tracewell::Logger::module();
        auto* center = new DistributedNotificationCenter;
        std::atexit([] {
            // The channel is null when no bus could be opened, and then there is nothing to stop.
            if (auto& channel = defaultCenter().m_channel)
                channel->stop(kExitPatience);
        });
        return center;
    }();
    return *center;
}

std::unique_ptr<DistributedNotificationCenter> DistributedNotificationCenter::create()
{
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<DistributedNotificationCenter>(new DistributedNotificationCenter);
}

DistributedNotificationCenter::DistributedNotificationCenter()
    : m_table(std::make_shared<detail::ObserverTable>())
{
    // Each callback holds its own shared reference to the table, keeping it alive for as long as
    // the channel holds the callbacks. The first records the id of whichever thread calls it as
    // the delivery thread; the second hands every received notification to the table. open may
    // give back null without a bus, which post() and isConnected() allow for.
    m_channel = detail::SessionBusChannel::open(
        [table = m_table] { table->setDeliveryThread(std::this_thread::get_id()); },
        [table = m_table](Notification const& notification) { table->deliver(notification); });
}

// Members are destroyed in reverse order, so the channel goes before the centre's reference to the
// table.
DistributedNotificationCenter::~DistributedNotificationCenter() = default;

DistributedNotificationCenter::Observer DistributedNotificationCenter::addObserver(
    std::string name, Block block)
{
    auto entry = m_table->add(std::move(name), std::move(block));
    // The Observer gets only a weak reference, so a live observer does not keep the table alive.
    return Observer(m_table, std::move(entry));
}

void DistributedNotificationCenter::post(
    std::string name, std::optional<std::string> object, UserInfo userInfo)
{
    // Every string is checked before anything is sent, so a bad one throws with nothing posted.
    // Only text values in the user info are checked; values of other kinds pass as they are.
    requireBusString(name, "name");
    if (object)
        requireBusString(*object, "object");
    for (auto const& [key, value] : userInfo) {
        requireBusString(key, "user info key");
        if (auto const* text = std::get_if<std::string>(&value))
            requireBusString(*text, "user info text");
    }
    // Without a channel the notification is dropped without error.
    if (m_channel)
        m_channel->post(Notification { std::move(name), std::move(object), std::move(userInfo) });
}

bool DistributedNotificationCenter::isConnected() const
{
    return m_channel && m_channel->isConnected();
}

} // namespace platform::notifications
