#pragma once

// The shared state of one AXObserver: its registrations and the queue it
// delivers on. The backend holds it weakly as the observer's sink; blocks
// posted to the queue hold it weakly too, so a released observer is neither
// kept alive nor called.

#include "platform/accessibility/AXObserver.h"
#include "platform/accessibility/Backend.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::accessibility::detail {

struct RegistrationKey {
    AXUIElement element;
    std::string notification;

    bool operator==(const RegistrationKey&) const = default;
};

struct RegistrationKeyHash {
    std::size_t operator()(const RegistrationKey& key) const noexcept
    {
        return key.element.hash() ^ (std::hash<std::string>()(key.notification) << 1);
    }
};

class ObserverCore final : public NotificationSink, public std::enable_shared_from_this<ObserverCore> {
public:
    explicit ObserverCore(AXObserver::Callback callback);

    void deliver(const AXUIElement& registeredOn, const AXUIElement& element,
        const std::string& notification) override;

    // False when the key was registered already.
    bool insert(RegistrationKey key, std::weak_ptr<void> context);
    // False when the key was not registered.
    bool erase(const RegistrationKey& key);
    // Ends delivery for good and hands back what was registered.
    std::vector<RegistrationKey> invalidate();

    void setQueue(dispatch::MainQueue* queue);

private:
    void run(const RegistrationKey& key, const AXUIElement& element, std::uint64_t generation);

    const AXObserver::Callback m_callback;
    std::mutex m_mutex;
    // Guarded by m_mutex.
    std::unordered_map<RegistrationKey, std::weak_ptr<void>, RegistrationKeyHash> m_registrations;
    // Guarded by m_mutex. Null while off any queue.
    dispatch::MainQueue* m_queue = nullptr;
    // Guarded by m_mutex. Counts queue changes, so that a block posted before
    // the observer left its queue does not run after it came back.
    std::uint64_t m_generation = 0;
    // Guarded by m_mutex.
    bool m_invalidated = false;
};

} // namespace platform::accessibility::detail
