/*
 * Serves the handshake a client sends when it connects. `perform` accepts only a HandshakeRequest,
 * checks that every request domain the client registered is also served by the owning server, logs
 * the connection and answers with an encoded None. Compatibility is judged by the unqualified type
 * names of the server's domain objects, not by the keys of its domain map. The logger is a
 * sub-logger of the server's, created on first use under a mutex and then reused.
 */
#include "IPCCore/connection/server/ConnectivityRequestDomain.h"

#include "IPCCore/connection/requests/HandshakeRequest.h"
#include "IPCCore/connection/server/IPCServer.h"
#include "IPCCore/model/values/Coders.h"
#include "IPCCore/model/errors/IPCError.h"
#include "IPCCore/model/RegistrableTypes.h"
#include "IPCCore/model/TypeNames.h"

namespace IPCCore {

using platform::concurrency::Task;
using platform::foundation::Data;

// Both registration paths, on the client and on the server, register the same core types.
void ConnectivityRequestDomainDescriptor::registerType(IPCClient&)
{
    registerIPCCoreTypes();
}

void ConnectivityRequestDomain::registerTypes()
{
    registerIPCCoreTypes();
}

Task<Data> ConnectivityRequestDomain::perform(RequestPayload payload)
{
    // Any other type name sent to this domain fails with unknownRequestType, naming that type.
    if (payload.type != unqualifiedTypeName<HandshakeRequest>())
        throw IPCError::unknownRequestType(payload.type);
    auto request = Coders::xpcDecoder().decode<HandshakeRequest>(payload.data);
    // This throws before the log line, so an incompatible client is never logged as connected.
    checkCompatibility(request.clientInfo.registeredRequestDomains);
    logger()->log(Tracewell::LogLevel::valuableInfo, "new client connected.");
    co_return Coders::xpcEncoder().encode(None {});
}

void ConnectivityRequestDomain::checkCompatibility(const std::set<std::string>& clientDomainNames) const
{
    auto server = this->server();
    // When the server can no longer be reached, no check can be made, and the lookup fails.
    if (!server)
        throw IPCError::failToLookup("IPCServer");
    auto served = registeredDomainTypeNames(server->registeredRequestDomains());
    std::set<std::string> serverDomainNames(served.begin(), served.end());

    std::string missing;
    // Only client names absent on the server fail; extra server domains are accepted. Example:
    // client {A, B} with a server that serves only B gives [A.self]; with both missing, it gives
    // [A.self, B.self] in the set's sorted order.
    for (const auto& name : clientDomainNames) {
        if (serverDomainNames.contains(name))
            continue;
        if (!missing.empty())
            missing += ", ";
        missing += name + ".self";
    }
    if (!missing.empty())
        throw IPCError::incompatibleClient("[" + missing + "] should be registered on client initialization");
}

std::vector<std::string> ConnectivityRequestDomain::registeredDomainTypeNames(
    const std::map<std::string, std::shared_ptr<RequestDomain>>& domains)
{
    std::vector<std::string> names;
    names.reserve(domains.size());
    for (const auto& [key, domain] : domains)
        names.push_back(platform::foundation::unqualifiedTypeName(domain->dynamicTypeName()));
    return names;
}

std::shared_ptr<Tracewell::Logger> ConnectivityRequestDomain::logger() const
{
    std::lock_guard lock(m_loggerMutex);
    // If the server lookup throws, `m_logger` stays empty and the next call tries again.
    if (!m_logger) {
        auto server = this->server();
        if (!server)
            throw IPCError::failToLookup("IPCServer");
        m_logger = server->logger()->subLogger("connectivity-request-domain", {}, true);
    }
    return m_logger;
}

} // namespace IPCCore
