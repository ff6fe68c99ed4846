/*
 * Checks the process-wide IPC client and the configuration it is built with. The client is made
 * once, even when several threads ask for it at the same moment. The request timeout comes from
 * BRIVEL_REQUEST_TIMEOUT and otherwise stays at 60 seconds.
 */
#include "BrivelExtension/services/SharedIPCClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <thread>
#include <vector>

using BrivelExtension::sharedIPCClient;

TEST(SharedIPCClient, IsMadeOnceForTheSharedServiceWithTheSearchDomainAndSixtySecondTimeouts)
{
    // Eight threads each record the pointer they got; all must equal the one returned afterwards.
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

TEST(SharedIPCClient, TakesItsRequestTimeoutFromTheEnvironmentOnlyWhenItIsAPositiveNumber)
{
    // Only text that parses completely as a finite positive number is used. "2s" fails on its
    // trailing unit, and nan and inf are not finite. Empty, zero and negative values keep 60. The
    // connection timeout stays 60 in every case.
    const std::pair<const char*, double> cases[] = {
        { "1.5", 1.5 },
        { "120", 120.0 },
        { "", 60.0 },
        { "0", 60.0 },
        { "-3", 60.0 },
        { "2s", 60.0 },
        { "nan", 60.0 },
        { "inf", 60.0 },
    };
    for (const auto& [text, timeout] : cases) {
        SCOPED_TRACE(text);
        ::setenv("BRIVEL_REQUEST_TIMEOUT", text, 1);
        // The configuration is read again on each call, so each case sees the value it has just
        // set.
        EXPECT_EQ(BrivelExtension::sharedClientConfiguration(),
            (IPCCore::IPCClientConfiguration { .requestTimeout = timeout, .connectionTimeout = 60.0 }));
    }
    ::unsetenv("BRIVEL_REQUEST_TIMEOUT");
}
