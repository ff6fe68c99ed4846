#pragma once

// SearchExtensionDomain: the store service's side of "SearchExtensionDomain":
// answers `SearchApplicationsRequest` with the catalogue's matches, best
// first, at most `resultLimit` of them, as `Application` records.
//
// Every match becomes an application of the desktop platform with its
// catalogue numbers, its name, its summary as the call to action, the
// platforms its entry lists and the icon server's URL for its icon.
//
// For tests of slow and failing searches it can wait before answering
// (`delay`, cancelled with the request), fail every n-th search with an
// error of `kErrorDomain`, and answer one query with a reply whose last
// element lacks "navigationID", which no client can decode.
//
// Requests run in tasks of their own, several at once; the catalogue
// serialises its searches.

#include "tools/store-service/Catalogue.h"

#include "contracts/search-extension/SearchExtensionDomainDescriptor.h"

#include "IPCCore/connection/requests/RequestDomain.h"

#include "logging/Logger.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace StoreService {

class SearchExtensionDomain final
    : public IPCCore::RequestDomainBase<SearchExtensionDomain, SearchExtensionInterface::SearchExtensionDomainDescriptor> {
public:
    static constexpr std::string_view typeName = "StoreService.SearchExtensionDomain";
    static constexpr std::string_view kErrorDomain = "com.brivel.store-service";
    // The code of a search failed on purpose (`failEvery`).
    static constexpr std::int64_t kRequestedFailureCode = 1;

    struct Options {
        std::size_t resultLimit = 20;
        std::chrono::milliseconds delay { 0 };
        // 0: never.
        std::uint64_t failEvery = 0;
        std::optional<std::string> malformedQuery {};
    };
    using IconURL = std::function<std::string(std::int64_t appID)>;

    SearchExtensionDomain(std::shared_ptr<const Catalogue> catalogue, IconURL iconURL, Options options,
        std::shared_ptr<Tracewell::Logger> logger);

    static void registerTypes();

    platform::concurrency::Task<platform::foundation::Data> perform(IPCCore::RequestPayload payload) override;

private:
    platform::foundation::Data search(const std::string& query) const;

    const std::shared_ptr<const Catalogue> m_catalogue;
    const IconURL m_iconURL;
    const Options m_options;
    const std::shared_ptr<Tracewell::Logger> m_logger;
    std::atomic<std::uint64_t> m_searchCount { 0 };
};

} // namespace StoreService
