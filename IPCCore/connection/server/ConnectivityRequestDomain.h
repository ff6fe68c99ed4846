#pragma once

// ConnectivityRequestDomain: the built-in domain that serves the handshake.
//
// A client's handshake lists the names of the domains it will use; the
// domain checks that its server serves every one of them and answers `None`,
// logging "new client connected." at level 2; otherwise it rejects the
// client with `IPCError` `IncompatibleClient` whose message lists each
// missing name followed by ".self":
// "[SearchExtensionDomain.self] should be registered on client initialization".
// It keeps no list of clients; a client may send the handshake any number of
// times. Names the server serves but the client does not list do not matter.
//
// Every server registers a connectivity domain of its own. The domain logs
// through the sub-logger "connectivity-request-domain" of its server's
// logger, made at its first use. Safe to serve several handshakes at once.

#include "IPCCore/connection/requests/ConnectivityRequestDomainDescriptor.h"
#include "IPCCore/connection/requests/RequestDomain.h"

#include "logging/Logger.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace IPCCore {

class ConnectivityRequestDomain
    : public RequestDomainBase<ConnectivityRequestDomain, ConnectivityRequestDomainDescriptor> {
public:
    static constexpr std::string_view typeName = "IPCCore.ConnectivityRequestDomain";

    // Registers the IPC library's own value types.
    static void registerTypes();

    // Serves "HandshakeRequest"; any other type fails with
    // `UnknownRequestType`, undecodable data with the decoder's error. A
    // domain without a server fails with `FailToLookup` ("IPCServer").
    platform::concurrency::Task<platform::foundation::Data> perform(RequestPayload payload) override;

    // Throws `IncompatibleClient` when the server does not serve every one of
    // `clientDomainNames`, `FailToLookup` ("IPCServer") when the domain has
    // no server.
    void checkCompatibility(const std::set<std::string>& clientDomainNames) const;

    // The unqualified class name of each domain of `domains`, in its order.
    static std::vector<std::string> registeredDomainTypeNames(
        const std::map<std::string, std::shared_ptr<RequestDomain>>& domains);

private:
    std::shared_ptr<Tracewell::Logger> logger() const;

    mutable std::mutex m_loggerMutex;
    mutable std::shared_ptr<Tracewell::Logger> m_logger; // guarded by m_loggerMutex
};

} // namespace IPCCore
