#include "platform/xpc/Listener.h"

#include "platform/xpc/detail/ListenerCore.h"

namespace platform::xpc {

Listener::Listener(std::shared_ptr<detail::ListenerCore> core)
    : m_core(std::move(core))
{
}

std::unique_ptr<Listener> Listener::create(std::string serviceName)
{
    return std::unique_ptr<Listener>(new Listener(detail::ListenerCore::create(std::move(serviceName))));
}

std::unique_ptr<Listener> Listener::anonymous()
{
    return std::unique_ptr<Listener>(new Listener(detail::ListenerCore::create(std::nullopt)));
}

Listener::~Listener() { m_core->invalidate(); }

void Listener::setAcceptHandler(AcceptHandler handler) { m_core->setAcceptHandler(std::move(handler)); }

void Listener::setPeerPolicy(PeerPolicy policy) { m_core->setPeerPolicy(std::move(policy)); }

PeerPolicy Listener::peerPolicy() const { return m_core->peerPolicy(); }

void Listener::setLogger(std::shared_ptr<Tracewell::Logger> logger) { m_core->setLogger(std::move(logger)); }

void Listener::setConnectionLimits(ConnectionLimits limits) { m_core->setConnectionLimits(limits); }

ConnectionLimits Listener::connectionLimits() const { return m_core->connectionLimits(); }

ListenerEndpoint Listener::endpoint() const { return ListenerEndpoint(m_core); }

const std::optional<std::string>& Listener::serviceName() const { return m_core->serviceName(); }

void Listener::resume() { m_core->resume(); }

void Listener::invalidate() { m_core->invalidate(); }

} // namespace platform::xpc
