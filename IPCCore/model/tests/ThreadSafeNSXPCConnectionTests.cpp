#include "IPCCore/model/ThreadSafeNSXPCConnection.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

namespace {

struct FakeConnection {
    int proxyRequests = 0;
    std::string remoteObjectProxyWithErrorHandler(std::function<void(int)> handler)
    {
        ++proxyRequests;
        handler(0);
        return "proxy";
    }
};

} // namespace

using IPCCore::ThreadSafeNSXPCConnection;

TEST(ThreadSafeNSXPCConnection, ComparesAndHashesByTheWrappedConnection)
{
    auto connection = std::make_shared<FakeConnection>();
    auto other = std::make_shared<FakeConnection>();
    ThreadSafeNSXPCConnection first(connection);
    ThreadSafeNSXPCConnection second(connection);
    ThreadSafeNSXPCConnection third(other);
    EXPECT_EQ(first, second);
    EXPECT_FALSE(first == third);

    std::unordered_map<ThreadSafeNSXPCConnection<FakeConnection>, int> table;
    table.emplace(first, 1);
    EXPECT_EQ(table.at(second), 1);
    EXPECT_EQ(table.count(third), 0u);
}

TEST(ThreadSafeNSXPCConnection, AsksTheConnectionForItsProxy)
{
    auto connection = std::make_shared<FakeConnection>();
    ThreadSafeNSXPCConnection wrapper(connection);
    int handled = -1;
    EXPECT_EQ(wrapper.remoteObjectProxyWithErrorHandler([&](int error) { handled = error; }), "proxy");
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(connection->proxyRequests, 1);
}
