#pragma once

// ListenerEndpoint: a reference to a listener that lets this process connect
// to it directly, without a service name (`Connection::create(endpoint)`).
//
// A plain value; it refers to its listener weakly, so holding one keeps
// nothing alive. Each connection made through it is a fresh socket pair whose
// far end goes through the listener's accept path, peer policy included.

#include <memory>

namespace platform::xpc {

namespace detail {
    class ListenerCore;
}

class ListenerEndpoint {
public:
    // Whether both refer to the same listener.
    friend bool operator==(const ListenerEndpoint& a, const ListenerEndpoint& b)
    {
        return !a.m_listener.owner_before(b.m_listener) && !b.m_listener.owner_before(a.m_listener);
    }

private:
    friend class Connection;
    friend class Listener;
    explicit ListenerEndpoint(std::weak_ptr<detail::ListenerCore> listener)
        : m_listener(std::move(listener))
    {
    }

    std::weak_ptr<detail::ListenerCore> m_listener;
};

} // namespace platform::xpc
