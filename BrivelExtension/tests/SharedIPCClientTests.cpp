#include "BrivelExtension/SharedIPCClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

using BrivelExtension::sharedIPCClient;

TEST(SharedIPCClient, IsMadeOnceForTheSharedServiceWithTheSearchDomainAndSixtySecondTimeouts)
{
    std::vector<const IPCCore::IPCClient*> seen(8, nullptr);
    std::vector<std::thread> readers;
    for (std::size_t index = 0; index < seen.size(); ++index)
        readers.emplace_back([&seen, index] { seen[index] = sharedIPCClient().get(); });
    for (auto& reader : readers)
        reader.join();
    const auto& client = sharedIPCClient();
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [&](auto* each) { return each == client.get(); }));

    EXPECT_EQ(client->connectionInfo().machServiceName(), "com.brivel.shared-service");
    EXPECT_EQ(client->configuration(), (IPCCore::IPCClientConfiguration { .requestTimeout = 60.0, .connectionTimeout = 60.0 }));
    EXPECT_EQ(client->logger()->system(), "IPCCore.search-extension.xpc-client");
    EXPECT_TRUE(client->requestDomainTypesStringNames().contains("SearchExtensionDomain"));
    EXPECT_EQ(client->requestDomainDescriptorTypes().front().domainNameString(), "SearchExtensionDomain");
}
