#include "platform/xpc/detail/CurrentConnection.h"

#include <utility>

namespace platform::xpc::detail {
namespace {
    thread_local std::shared_ptr<Connection> t_current;
}

std::shared_ptr<Connection> currentConnection() { return t_current; }

CurrentConnectionScope::CurrentConnectionScope(std::shared_ptr<Connection> connection)
    : m_previous(std::exchange(t_current, std::move(connection)))
{
}

CurrentConnectionScope::~CurrentConnectionScope()
{
    // The outgoing reference may be the connection's last; releasing it
    // after the swap keeps `t_current` consistent if that runs user code.
    auto outgoing = std::exchange(t_current, std::move(m_previous));
}

} // namespace platform::xpc::detail
