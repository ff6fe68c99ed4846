#pragma once

// The connection whose incoming call this thread is delivering.

#include <memory>

namespace platform::xpc {
class Connection;
}

namespace platform::xpc::detail {

std::shared_ptr<Connection> currentConnection();

// Names `connection` as current on this thread for the scope's life; scopes
// nest (a call delivered while another is delivered restores the outer one).
class CurrentConnectionScope {
public:
    explicit CurrentConnectionScope(std::shared_ptr<Connection> connection);
    ~CurrentConnectionScope();
    CurrentConnectionScope(const CurrentConnectionScope&) = delete;
    CurrentConnectionScope& operator=(const CurrentConnectionScope&) = delete;

private:
    std::shared_ptr<Connection> m_previous;
};

} // namespace platform::xpc::detail
