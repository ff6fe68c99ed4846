#pragma once

// RequestDomain: the serving side of one request domain, which turns a
// request envelope into the response's JSON.
//
// A server holds its domains by reference and calls `perform` for every
// envelope whose domain field names the domain, each request in a task of
// its own, so one domain may be inside `perform` for several requests at
// once, on several threads: a domain's state must be safe for that.
//
// The server files a domain under its unqualified type name, and clients
// address it by their descriptor's `domainNameString`: a request reaches a
// domain only when the two are equal. Derive domains from
// `RequestDomainBase<Self, Descriptor>`, which ties both names to `Self`'s
// declared type name and runs `Self::registerTypes()` for the server:
//
//     class SearchExtensionDomain final : public RequestDomainBase<SearchExtensionDomain,
//     SearchExtensionDomainDescriptor> { public:
//         static constexpr std::string_view typeName = "SearchExtensionInterface.SearchExtensionDomain";
//         static void registerTypes() { SearchExtensionInterface::RegistrableTypes::registerAll(); }
//         platform::concurrency::Task<Data> perform(RequestPayload payload) override;
//     };
//
// Inside `perform`, compare the envelope's `type` with the names of the
// requests served, decode the match with a fresh `Coders::xpcDecoder()`,
// serve it and return the response encoded with a fresh
// `Coders::xpcEncoder()` (`None` for requests without a result); throw
// `IPCError::unknownRequestType(type)` for any other name. Errors propagate
// to the server, which answers the client with them.

#include "IPCCore/connection/requests/RequestDomainDescriptor.h"
#include "IPCCore/connection/requests/RequestPayload.h"
#include "IPCCore/model/Atomic.h"

#include "platform/concurrency/Task.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/TypeName.h"

#include <memory>
#include <string>

namespace IPCCore {

class IPCServer;

class RequestDomain {
public:
    RequestDomain() = default;
    RequestDomain(const RequestDomain&) = delete;
    RequestDomain& operator=(const RequestDomain&) = delete;
    virtual ~RequestDomain();

    // The server that registered the domain, held weakly; none before
    // registration and after that server is gone.
    std::shared_ptr<IPCServer> server() const { return m_server.wrappedValue().lock(); }
    void setServer(const std::shared_ptr<IPCServer>& server) { m_server.setWrappedValue(server); }

    // Serves one envelope; returns the response's JSON.
    virtual platform::concurrency::Task<platform::foundation::Data> perform(RequestPayload payload) = 0;

    // Registers the value types the domain decodes and encodes; the server
    // calls it when it registers the domain.
    virtual void registerDomainTypes() const = 0;
    // The descriptor by which clients address this domain.
    virtual AnyRequestDomainDescriptor descriptor() const = 0;
    // The fully qualified name of the domain's own class; the server files
    // the domain under its unqualified form.
    virtual std::string dynamicTypeName() const = 0;
    // The domain for log lines; its qualified class name unless overridden.
    virtual std::string description() const { return dynamicTypeName(); }

private:
    Atomic<std::weak_ptr<IPCServer>> m_server;
};

template<typename Self, RequestDomainDescriptor D> class RequestDomainBase : public RequestDomain {
public:
    using Descriptor = D;

    void registerDomainTypes() const override { Self::registerTypes(); }
    AnyRequestDomainDescriptor descriptor() const override { return AnyRequestDomainDescriptor::of<D>(); }
    std::string dynamicTypeName() const override { return platform::foundation::qualifiedTypeName<Self>(); }
};

} // namespace IPCCore
