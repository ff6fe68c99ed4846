#include "platform/xpc/Connection.h"

#include "platform/xpc/ListenerEndpoint.h"
#include "platform/xpc/detail/ConnectionCore.h"
#include "platform/xpc/detail/CurrentConnection.h"

namespace platform::xpc {

Connection::Connection(std::shared_ptr<detail::ConnectionCore> core)
    : m_core(std::move(core))
{
}

std::shared_ptr<Connection> Connection::adopt(std::shared_ptr<detail::ConnectionCore> core)
{
    auto connection = std::shared_ptr<Connection>(new Connection(std::move(core)));
    connection->m_core->setOwner(connection);
    return connection;
}

std::shared_ptr<Connection> Connection::create(std::string serviceName)
{
    return adopt(detail::ConnectionCore::toService(std::move(serviceName)));
}

std::shared_ptr<Connection> Connection::create(const ListenerEndpoint& endpoint)
{
    return adopt(detail::ConnectionCore::toEndpoint(endpoint.m_listener));
}

Connection::~Connection() { m_core->invalidate(detail::ConnectionCore::Notify::silently); }

void Connection::setExportedObject(std::shared_ptr<ExportedObject> object)
{
    m_core->setExportedObject(std::move(object));
}

void Connection::setExportedInterface(Interface interface) { m_core->setExportedInterface(std::move(interface)); }

void Connection::setRemoteObjectInterface(Interface interface)
{
    m_core->setRemoteObjectInterface(std::move(interface));
}

void Connection::setInterruptionHandler(std::function<void()> handler)
{
    m_core->setInterruptionHandler(std::move(handler));
}

void Connection::setInvalidationHandler(std::function<void()> handler)
{
    m_core->setInvalidationHandler(std::move(handler));
}

void Connection::setLogger(std::shared_ptr<Tracewell::Logger> logger) { m_core->setLogger(std::move(logger)); }

RemoteProxy Connection::remoteObjectProxy(ProxyErrorHandler errorHandler)
{
    auto handler = std::make_shared<const ProxyErrorHandler>(std::move(errorHandler));
    if (auto reason = m_core->unusableReason(); reason && *handler)
        (*handler)(*reason);
    return RemoteProxy(m_core, std::move(handler), m_core->remoteObjectInterface());
}

void Connection::resume() { m_core->resume(); }

void Connection::invalidate() { m_core->invalidate(detail::ConnectionCore::Notify::handlers); }

foundation::ErrorPointer Connection::unusableReason() const { return m_core->unusableReason(); }

std::optional<PeerCredentials> Connection::peerCredentials() const { return m_core->peerCredentials(); }

pid_t Connection::processIdentifier() const
{
    auto peer = m_core->peerCredentials();
    return peer ? peer->processIdentifier : 0;
}

const std::string& Connection::serviceName() const { return m_core->serviceName(); }

std::string Connection::description() const { return m_core->description(); }

std::shared_ptr<Connection> Connection::current() { return detail::currentConnection(); }

} // namespace platform::xpc
