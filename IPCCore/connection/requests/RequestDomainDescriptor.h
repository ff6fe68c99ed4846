#pragma once

// RequestDomainDescriptor: the client-side description of a request domain.
//
// A descriptor is a type, never a value: every requirement is static. It
// names the domain on the wire, registers the value types the domain's
// requests, responses and events carry into a client being created, may
// offer a set-up hook that the library never calls by itself (a descriptor
// that needs it calls it from its own registration), and may give a default
// request time-out:
//
//     struct SearchExtensionDomainDescriptor {
//         static constexpr std::string_view domainNameString = "SearchExtensionDomain";
//         static void registerType(IPCClient&) { SearchExtensionInterface::RegistrableTypes::registerAll(); }
//         static std::optional<double> defaultRequestTimeout() { return 30.0; } // optional
//         static void setup(IPCClient&) { }                                    // optional
//     };
//
// Clients are created with lists of descriptor types; since C++ has no
// values of types, such a list holds `AnyRequestDomainDescriptor`s, made by
// `AnyRequestDomainDescriptor::of<D>()`.
//
// The domain a client addresses by `domainNameString` is served by the
// request domain whose unqualified type name is the same string (see
// RequestDomain.h).

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

namespace IPCCore {

class IPCClient;

template<typename D>
concept RequestDomainDescriptor = requires(IPCClient& client)
{
    {
        D::domainNameString
        } -> std::convertible_to<std::string_view>;
    D::registerType(client);
};

// The descriptor's default request time-out in seconds; none unless it
// declares one.
template<RequestDomainDescriptor D> std::optional<double> defaultRequestTimeout()
{
    if constexpr (requires {
                      {
                          D::defaultRequestTimeout()
                          } -> std::convertible_to<std::optional<double>>;
                  })
        return D::defaultRequestTimeout();
    else
        return std::nullopt;
}

// The descriptor's set-up hook; does nothing unless it declares one.
template<RequestDomainDescriptor D> void setupDescriptor(IPCClient& client)
{
    if constexpr (requires { D::setup(client); })
        D::setup(client);
}

// A descriptor type as a value, for lists of descriptors. A plain value;
// copies are cheap and safe to share between threads.
class AnyRequestDomainDescriptor {
public:
    template<RequestDomainDescriptor D> static AnyRequestDomainDescriptor of()
    {
        return AnyRequestDomainDescriptor(
            std::string(D::domainNameString), [](IPCClient& client) { D::registerType(client); },
            &setupDescriptor<D>, IPCCore::defaultRequestTimeout<D>());
    }

    const std::string& domainNameString() const { return m_domainNameString; }
    // Registers the domain's value types into `client`.
    void registerType(IPCClient& client) const { m_registerType(client); }
    void setup(IPCClient& client) const { m_setup(client); }
    const std::optional<double>& defaultRequestTimeout() const { return m_defaultRequestTimeout; }

    // The same descriptor: the same domain name and operations.
    friend bool operator==(const AnyRequestDomainDescriptor& a, const AnyRequestDomainDescriptor& b)
    {
        return a.m_domainNameString == b.m_domainNameString && a.m_registerType == b.m_registerType
            && a.m_setup == b.m_setup;
    }

private:
    using Operation = void (*)(IPCClient&);

    AnyRequestDomainDescriptor(std::string domainNameString, Operation registerType, Operation setup,
        std::optional<double> defaultRequestTimeout)
        : m_domainNameString(std::move(domainNameString))
        , m_registerType(registerType)
        , m_setup(setup)
        , m_defaultRequestTimeout(defaultRequestTimeout)
    {
    }

    std::string m_domainNameString;
    Operation m_registerType;
    Operation m_setup;
    std::optional<double> m_defaultRequestTimeout;
};

} // namespace IPCCore
