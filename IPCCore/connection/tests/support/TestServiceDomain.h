#pragma once

// A request domain for the client's tests and benchmarks, served in-process
// and by the test server executable (IPCTestServer), with the requests and
// the event it uses.
//
// "TestServiceDomain" answers:
// - EchoRequest: the text back;
// - SlowEchoRequest: the text back after a cancellable pause; its preferred
//   time-out is the request's `preferredTimeout`; TypedSlowEchoRequest is
//   the same request, describing itself without its text;
// - NeverAnswerRequest: waits until the client cancels it, counting it as
//   started and then as cancelled;
// - StatisticsRequest: those two counts;
// - ProgressRequest: reports `base` + 1 ... `base` + `steps` as progress
//   events, then answers "done";
// - SendEventRequest: sends a ServiceTestEvent to the subscribed clients, waiting
//   for them or not;
// - FailingRequest: fails with `IPCError` `UnregisteredStorage` (its text).
//
// Link `IPCCore-connection-test-support`.

#include "IPCCore/connection/events/EventProtocol.h"
#include "IPCCore/connection/requests/IPCRequest.h"
#include "IPCCore/connection/requests/RequestDomain.h"
#include "IPCCore/model/key-paths/CodableKeyPath.h"
#include "IPCCore/model/key-paths/KeyPath.h"
#include "IPCCore/model/values/None.h"

#include "platform/foundation/JSONCoding.h"
#include "platform/foundation/UUID.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace IPCCore {
class IPCClient;
}

namespace IPCCore::testing::service {

using platform::foundation::codingField;

// Registers the test types into the event registry.
void registerTestTypes();

struct TestServiceDomainDescriptor {
    static constexpr std::string_view domainNameString = "TestServiceDomain";
    static void registerType(IPCCore::IPCClient&) { registerTestTypes(); }
};

// A domain no server serves.
struct MissingDomainDescriptor {
    static constexpr std::string_view domainNameString = "MissingDomain";
    static void registerType(IPCCore::IPCClient&) { }
};

// The same domain with a default request time-out.
struct PatientDomainDescriptor {
    static constexpr std::string_view domainNameString = "TestServiceDomain";
    static void registerType(IPCCore::IPCClient&) { registerTestTypes(); }
    static std::optional<double> defaultRequestTimeout() { return 30.0; }
};

struct ServiceTestEvent {
    static constexpr std::string_view typeName = "IPCCoreServiceTests.ServiceTestEvent";
    std::int64_t value = 0;
    std::string text;
    static constexpr auto codingFields
        = std::tuple { codingField("value", &ServiceTestEvent::value), codingField("text", &ServiceTestEvent::text) };
    static const IPCCore::CodableKeyPathTable& codableKeyPaths();
    static void registerType() { IPCCore::registerEvent<ServiceTestEvent>(); }
};

inline const IPCCore::WritableKeyPath<ServiceTestEvent, std::int64_t> serviceTestEventValue { &ServiceTestEvent::value, "value" };

struct EchoRequest {
    static constexpr std::string_view typeName = "IPCCoreServiceTests.EchoRequest";
    using DomainDescriptor = TestServiceDomainDescriptor;
    using Response = std::string;
    std::string text;
    static constexpr auto codingFields = std::tuple { codingField("text", &EchoRequest::text) };
};

struct SlowEchoRequest {
    static constexpr std::string_view typeName = "IPCCoreServiceTests.SlowEchoRequest";
    using DomainDescriptor = TestServiceDomainDescriptor;
    using Response = std::string;
    std::string text;
    double seconds = 0;
    std::optional<double> timeout;
    std::optional<double> preferredTimeout() const { return timeout; }
    static constexpr auto codingFields = std::tuple { codingField("text", &SlowEchoRequest::text),
        codingField("seconds", &SlowEchoRequest::seconds), codingField("timeout", &SlowEchoRequest::timeout) };
};

// SlowEchoRequest as a type that carries what the user typed: it describes
// itself by the text's length, never by the text, as such requests must. Its
// progress values are integers, for the tests of reporting progress.
struct TypedSlowEchoRequest {
    static constexpr std::string_view typeName = "IPCCoreServiceTests.SlowEchoRequest";
    using DomainDescriptor = TestServiceDomainDescriptor;
    using Response = std::string;
    using Progress = std::int64_t;
    std::string text;
    double seconds = 0;
    static constexpr auto codingFields = std::tuple { codingField("text", &TypedSlowEchoRequest::text),
        codingField("seconds", &TypedSlowEchoRequest::seconds) };
    std::string description() const { return "SlowEchoRequest(text: " + std::to_string(text.size()) + " bytes)"; }
};

// SlowEchoRequest addressed through the descriptor with a default time-out.
struct PatientEchoRequest {
    static constexpr std::string_view typeName = "IPCCoreServiceTests.SlowEchoRequest";
    using DomainDescriptor = PatientDomainDescriptor;
    using Response = std::string;
    std::string text;
    double seconds = 0;
    static constexpr auto codingFields
        = std::tuple { codingField("text", &PatientEchoRequest::text), codingField("seconds", &PatientEchoRequest::seconds) };
};

struct NeverAnswerRequest {
    static constexpr std::string_view typeName = "IPCCoreServiceTests.NeverAnswerRequest";
    using DomainDescriptor = TestServiceDomainDescriptor;
    using Response = IPCCore::None;
    static constexpr auto codingFields = std::tuple<> {};
};

struct Statistics {
    static constexpr std::string_view typeName = "IPCCoreServiceTests.Statistics";
    std::int64_t started = 0;
    std::int64_t cancelled = 0;
    static constexpr auto codingFields
        = std::tuple { codingField("started", &Statistics::started), codingField("cancelled", &Statistics::cancelled) };
};

struct StatisticsRequest {
    static constexpr std::string_view typeName = "IPCCoreServiceTests.StatisticsRequest";
    using DomainDescriptor = TestServiceDomainDescriptor;
    using Response = Statistics;
    static constexpr auto codingFields = std::tuple<> {};
};

struct ProgressRequest {
    static constexpr std::string_view typeName = "IPCCoreServiceTests.ProgressRequest";
    using DomainDescriptor = TestServiceDomainDescriptor;
    using Response = std::string;
    using Progress = std::int64_t;
    std::int64_t steps = 0;
    std::int64_t base = 0;
    std::optional<std::int64_t> initial;
    std::optional<std::int64_t> initialProgress() const { return initial; }
    static constexpr auto codingFields = std::tuple { codingField("steps", &ProgressRequest::steps),
        codingField("base", &ProgressRequest::base), codingField("initial", &ProgressRequest::initial) };
};

struct SendEventRequest {
    static constexpr std::string_view typeName = "IPCCoreServiceTests.SendEventRequest";
    using DomainDescriptor = TestServiceDomainDescriptor;
    using Response = IPCCore::None;
    std::int64_t value = 0;
    std::optional<platform::foundation::UUID> identifier;
    bool waitForHandle = true;
    static constexpr auto codingFields = std::tuple { codingField("value", &SendEventRequest::value),
        codingField("identifier", &SendEventRequest::identifier),
        codingField("waitForHandle", &SendEventRequest::waitForHandle) };
};

struct FailingRequest {
    static constexpr std::string_view typeName = "IPCCoreServiceTests.FailingRequest";
    using DomainDescriptor = TestServiceDomainDescriptor;
    using Response = IPCCore::None;
    std::string text;
    static constexpr auto codingFields = std::tuple { codingField("text", &FailingRequest::text) };
};

class TestServiceDomain final : public IPCCore::RequestDomainBase<TestServiceDomain, TestServiceDomainDescriptor> {
public:
    static constexpr std::string_view typeName = "IPCCoreServiceTests.TestServiceDomain";
    static void registerTypes() { registerTestTypes(); }

    platform::concurrency::Task<platform::foundation::Data> perform(IPCCore::RequestPayload payload) override;

    Statistics statistics() const { return { m_started.load(), m_cancelled.load() }; }

private:
    std::atomic<std::int64_t> m_started { 0 };
    std::atomic<std::int64_t> m_cancelled { 0 };
};

} // namespace IPCCore::testing::service
