#pragma once

// TestDomain: a request domain for tests of servers and clients.
//
// Its requests exercise what a served request can do: answer, fail, wait
// until cancelled, look at its task-local context, report fractional and
// typed progress. `TestDomain::Probe` lets a test see into the served
// requests (when one has started, whether one was cancelled).
//
//     auto probe = std::make_shared<TestDomain::Probe>();
//     auto server = IPCServer::create(IPCServer::ConnectionInfo::local(), ShouldStart::yes,
//         { std::make_shared<TestDomain>(probe) }, logger);

#include "IPCCore/connection/requests/CurrentRequest.h"
#include "IPCCore/connection/requests/IPCRequest.h"
#include "IPCCore/connection/requests/RequestDomain.h"
#include "IPCCore/connection/requests/RequestPayload.h"
#include "IPCCore/connection/server/RequestProgressEvent.h"
#include "IPCCore/connection/tests/support/Waiting.h"
#include "IPCCore/model/values/Coders.h"
#include "IPCCore/model/errors/IPCError.h"
#include "IPCCore/model/values/None.h"

#include "platform/concurrency/CurrentTask.h"
#include "platform/concurrency/Sleep.h"
#include "platform/foundation/CancellationError.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/JSONCoding.h"
#include "platform/progress/Progress.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

namespace IPCCore::testing {

struct TestDomainDescriptor {
    static constexpr std::string_view domainNameString = "TestDomain";
    static void registerType(IPCClient&) { }
};

// Answers its text.
struct EchoRequest {
    static constexpr std::string_view typeName = "IPCCoreTests.EchoRequest";
    using DomainDescriptor = TestDomainDescriptor;
    using Response = std::string;
    std::string text;
    static constexpr auto codingFields
        = std::tuple { platform::foundation::codingField("text", &EchoRequest::text) };
};

// Fails with an error of the domain "IPCCoreTests", code `code`.
struct FailingRequest {
    static constexpr std::string_view typeName = "IPCCoreTests.FailingRequest";
    using DomainDescriptor = TestDomainDescriptor;
    using Response = None;
    std::int64_t code = 0;
    static constexpr auto codingFields
        = std::tuple { platform::foundation::codingField("code", &FailingRequest::code) };
};

// Waits until its task is cancelled, then ends with the cancellation error.
struct WaitForCancellationRequest {
    static constexpr std::string_view typeName = "IPCCoreTests.WaitForCancellationRequest";
    using DomainDescriptor = TestDomainDescriptor;
    using Response = None;
    static constexpr auto codingFields = std::tuple {};
};

// Which task-local values the served request saw.
struct RequestContext {
    bool hasServer = false;
    bool hasPayload = false;
    bool hasProgress = false;
    bool hasCallerConnection = false;
    std::string payloadType;
    std::int64_t progressTotal = 0;
    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("hasServer", &RequestContext::hasServer),
        platform::foundation::codingField("hasPayload", &RequestContext::hasPayload),
        platform::foundation::codingField("hasProgress", &RequestContext::hasProgress),
        platform::foundation::codingField("hasCallerConnection", &RequestContext::hasCallerConnection),
        platform::foundation::codingField("payloadType", &RequestContext::payloadType),
        platform::foundation::codingField("progressTotal", &RequestContext::progressTotal),
    };
};

struct ContextRequest {
    static constexpr std::string_view typeName = "IPCCoreTests.ContextRequest";
    using DomainDescriptor = TestDomainDescriptor;
    using Response = RequestContext;
    static constexpr auto codingFields = std::tuple {};
};

// Reports `fraction` with `reportFractionalProgress` and answers the
// completed units it left on the request's progress object.
struct FractionRequest {
    static constexpr std::string_view typeName = "IPCCoreTests.FractionRequest";
    using DomainDescriptor = TestDomainDescriptor;
    using Response = std::int64_t;
    double fraction = 0;
    static constexpr auto codingFields
        = std::tuple { platform::foundation::codingField("fraction", &FractionRequest::fraction) };
};

// Reports the progress values `from` ... `to` with `reportProgress`, then
// answers None. Any failure of reporting is the request's failure.
struct CountingRequest {
    static constexpr std::string_view typeName = "IPCCoreTests.CountingRequest";
    using DomainDescriptor = TestDomainDescriptor;
    using Response = None;
    using Progress = std::int64_t;
    std::int64_t from = 1;
    std::int64_t to = 3;
    static constexpr auto codingFields = std::tuple {
        platform::foundation::codingField("from", &CountingRequest::from),
        platform::foundation::codingField("to", &CountingRequest::to),
    };
};

class TestDomain final : public RequestDomainBase<TestDomain, TestDomainDescriptor> {
public:
    static constexpr std::string_view typeName = "IPCCoreTests.TestDomain";

    // What tests can see of the requests the domain serves.
    struct Probe {
        Signal waitingStarted;
        Signal waitingCancelled;
        std::atomic<int> performed { 0 };
    };

    explicit TestDomain(std::shared_ptr<Probe> probe = std::make_shared<Probe>())
        : m_probe(std::move(probe))
    {
    }

    static void registerTypes() { }

    const std::shared_ptr<Probe>& probe() const { return m_probe; }

    platform::concurrency::Task<platform::foundation::Data> perform(RequestPayload payload) override
    {
        ++m_probe->performed;
        auto probe = m_probe;
        if (payload.type == unqualifiedTypeName<EchoRequest>()) {
            auto request = Coders::xpcDecoder().decode<EchoRequest>(payload.data);
            co_return Coders::xpcEncoder().encode(request.text);
        }
        if (payload.type == unqualifiedTypeName<FailingRequest>()) {
            auto request = Coders::xpcDecoder().decode<FailingRequest>(payload.data);
            throw platform::foundation::Error("IPCCoreTests", request.code);
        }
        if (payload.type == unqualifiedTypeName<WaitForCancellationRequest>()) {
            probe->waitingStarted.raise();
            try {
                co_await platform::concurrency::sleepUntilCancelled();
            } catch (const platform::foundation::CancellationError&) {
                probe->waitingCancelled.raise();
                throw;
            }
            co_return Coders::xpcEncoder().encode(None::none);
        }
        if (payload.type == unqualifiedTypeName<ContextRequest>()) {
            RequestContext context;
            context.hasServer = currentServer.get() != nullptr;
            auto current = currentRequestPayload.get();
            context.hasPayload = current != nullptr;
            context.payloadType = current ? current->type : "";
            auto progress = currentRequestProgress.get();
            context.hasProgress = progress != nullptr;
            context.progressTotal = progress ? progress->totalUnitCount() : 0;
            context.hasCallerConnection = currentCallerConnection.get().has_value();
            co_return Coders::xpcEncoder().encode(context);
        }
        if (payload.type == unqualifiedTypeName<FractionRequest>()) {
            auto request = Coders::xpcDecoder().decode<FractionRequest>(payload.data);
            reportFractionalProgress(request, request.fraction);
            co_return Coders::xpcEncoder().encode(currentRequestProgress.get()->completedUnitCount());
        }
        if (payload.type == unqualifiedTypeName<CountingRequest>()) {
            auto request = Coders::xpcDecoder().decode<CountingRequest>(payload.data);
            for (auto value = request.from; value <= request.to; ++value)
                co_await reportProgress(request, value);
            co_return Coders::xpcEncoder().encode(None::none);
        }
        throw IPCError::unknownRequestType(payload.type);
    }

private:
    std::shared_ptr<Probe> m_probe;
};

} // namespace IPCCore::testing
