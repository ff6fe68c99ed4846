/*
 * Sends a GetEntityRequest through the given client and returns the reply as received, leaving the
 * wrapped entity undecoded for the caller.
 */
#include "distributed-entities/GetEntityRequest.h"

#include <utility>

namespace IPCDistributed {

platform::concurrency::Task<IPCCore::AnyCodable> performGetEntityRequest(
    std::shared_ptr<IPCCore::IPCClientProtocol> client, std::string storageKey)
{
    auto performing = client->perform(GetEntityRequest { std::move(storageKey) });
    co_return co_await std::move(performing);
}

} // namespace IPCDistributed
