/*
 * Implements the element handle over one immutable shared Reference, so copies share it. Equality
 * falls back from the shared pointer to comparing backend identity, pid and token. Reads reach the
 * backend only while its weak pointer still locks.
 */
#include "platform/accessibility/AXUIElement.h"

#include "platform/accessibility/Backend.h"

#include <functional>
#include <utility>

namespace platform::accessibility {

struct AXUIElement::Reference {
    std::weak_ptr<Backend> backend;
    // The raw address kept beside the weak pointer lets belongsTo and operator== compare backends
    // even after the backend is gone; it is never dereferenced here.
    const Backend* identity;
    pid_t pid;
    std::string token;
};

AXUIElement::AXUIElement(const std::shared_ptr<Backend>& backend, pid_t pid, std::string token)
    : m_reference(
        std::make_shared<const Reference>(Reference { backend, backend.get(), pid, std::move(token) }))
{
}

pid_t AXUIElement::pid() const noexcept
{
    return m_reference->pid;
}

const std::string& AXUIElement::token() const noexcept
{
    return m_reference->token;
}

std::shared_ptr<Backend> AXUIElement::backend() const noexcept
{
    return m_reference->backend.lock();
}

bool AXUIElement::belongsTo(const Backend& backend) const noexcept
{
    return m_reference->identity == &backend;
}

CopiedAttributeValue AXUIElement::copyAttributeValue(std::string_view attribute) const
{
    auto backend = m_reference->backend.lock();
    if (!backend)
        return { AXError::invalidUIElement, std::nullopt };
    auto copied = backend->copyAttributeValue(*this, attribute);
    // A backend that reports a failure with a value would let a caller that
    // ignores the code read stale data.
    if (copied.error != AXError::success)
        copied.value.reset();
    return copied;
}

bool AXUIElement::operator==(const AXUIElement& other) const noexcept
{
    // Copies of one handle share the Reference and are equal without comparing strings.
    if (m_reference == other.m_reference)
        return true;
    return m_reference->identity == other.m_reference->identity && m_reference->pid == other.m_reference->pid
        && m_reference->token == other.m_reference->token;
}

std::size_t AXUIElement::hash() const noexcept
{
    std::size_t seed = std::hash<std::string>()(m_reference->token);
    // Mixes the pid's hash into the token's hash with shifts of the running seed. The backend
    // identity is left out, so equal elements of one backend always hash alike, and same-named
    // elements of two backends only collide, while operator== still tells them apart.
    seed ^= std::hash<pid_t>()(m_reference->pid) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

} // namespace platform::accessibility
