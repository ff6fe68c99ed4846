#pragma once

// A client of an in-process server for the entity tests, returned once its
// first connection is made. Each connection starts a refresh of the client's
// mirrors; made afterwards, a test's mirrors are not in it, and every change
// they report comes from the test.

#include "distributed-entities/DistributedEntitiesRequestDomainDescriptor.h"

#include "IPCCore/connection/IPCClient.h"
#include "IPCCore/connection/IPCServer.h"
#include "IPCCore/connection/tests/support/LogCapture.h"
#include "IPCCore/connection/tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <memory>

namespace IPCDistributed::testing {

inline std::size_t connectionsMade(const IPCCore::testing::LogCapture& capture)
{
    return capture.count(Tracewell::LogLevel::valuableInfo, "✅ connection established");
}

inline std::shared_ptr<IPCCore::IPCClient> connectedClient(
    const std::shared_ptr<IPCCore::IPCServer>& server, const std::shared_ptr<IPCCore::testing::LogCapture>& capture)
{
    const auto before = connectionsMade(*capture);
    auto client = IPCCore::IPCClient::create(IPCCore::IPCClient::ConnectionInfo::localServer(server),
        IPCCore::ShouldStart::yes, capture->logger("client"),
        { IPCCore::AnyRequestDomainDescriptor::of<DistributedEntitiesRequestDomainDescriptor>() });
    client->setConfiguration(IPCCore::testing::kGenerousConfiguration);
    EXPECT_TRUE(IPCCore::testing::waitUntil([&] { return connectionsMade(*capture) > before; }));
    return client;
}

} // namespace IPCDistributed::testing
