#include "tools/store-service/SearchExtensionDomain.h"

#include "contracts/search-extension/RegistrableTypes.h"
#include "contracts/search-extension/SearchApplicationsRequest.h"

#include "IPCCore/connection/requests/AnyIPCRequest.h"
#include "IPCCore/model/values/Coders.h"
#include "IPCCore/model/errors/IPCError.h"
#include "IPCCore/model/TypeNames.h"

#include "platform/concurrency/Sleep.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Number.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <utility>

namespace StoreService {

using ApplicationManagementInterface::Application;
using ApplicationManagementInterface::ApplicationPlatform;
using platform::concurrency::Task;
using platform::foundation::Data;
using SearchExtensionInterface::SearchApplicationsRequest;

SearchExtensionDomain::SearchExtensionDomain(std::shared_ptr<const Catalogue> catalogue, IconURL iconURL, Options options,
    std::shared_ptr<Tracewell::Logger> logger)
    : m_catalogue(std::move(catalogue))
    , m_iconURL(std::move(iconURL))
    , m_options(std::move(options))
    , m_logger(std::move(logger))
{
}

void SearchExtensionDomain::registerTypes()
{
    SearchExtensionInterface::RegistrableTypes::registerType();
}

Task<Data> SearchExtensionDomain::perform(IPCCore::RequestPayload payload)
{
    if (payload.type != IPCCore::unqualifiedTypeName<SearchApplicationsRequest>())
        throw IPCCore::IPCError::unknownRequestType(payload.type);
    auto request = IPCCore::Coders::xpcDecoder().decode<SearchApplicationsRequest>(payload.data);
    auto number = ++m_searchCount;
    m_logger->log(Tracewell::LogLevel::info,
        "search " + std::to_string(number) + ": " + IPCCore::requestDescription(request));
    if (m_options.delay.count() > 0)
        co_await platform::concurrency::sleepFor(m_options.delay);
    if (m_options.failEvery > 0 && number % m_options.failEvery == 0) {
        m_logger->log(Tracewell::LogLevel::info, "search " + std::to_string(number) + " fails as asked");
        throw platform::foundation::Error(std::string(kErrorDomain), kRequestedFailureCode,
            { { std::string(platform::foundation::NSLocalizedDescriptionKey),
                "The search failed on purpose (every " + std::to_string(m_options.failEvery) + ". search fails)." } });
    }
    co_return search(request.query);
}

Data SearchExtensionDomain::search(const std::string& query) const
{
    std::vector<Application> applications;
    for (const auto* entry : m_catalogue->search(query, m_options.resultLimit)) {
        applications.push_back(makeApplication(*entry, m_iconURL(entry->appID)));
    }
    Data reply = IPCCore::Coders::xpcEncoder().encode(applications);
    if (!m_options.malformedQuery || query != *m_options.malformedQuery)
        return reply;

    auto json = boost::json::parse(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()));
    auto& elements = json.as_array();
    if (elements.empty())
        elements.emplace_back(boost::json::object { { "appID", 1 }, { "appName", "Broken" } });
    else
        elements.back().as_object().erase("navigationID");
    auto text = boost::json::serialize(json);
    return Data(text.begin(), text.end());
}

} // namespace StoreService
