#pragma once

// Catalogue: the applications the development store service offers, read
// from AppStream metadata and searched with AppStream's own matching and
// ranking, as Linux software centres search.
//
// A catalogue comes from a catalog-style AppStream XML file (`loadFile`,
// such as the sample under catalogue/), or from the system's own AppStream
// pool where the desktop has one (`loadSystemPool`). Only applications are
// kept (desktop, console and web applications). Each keeps:
// - `appID` and `navigationID`: stable numbers derived from the component
//   ID, so the same entry has the same numbers in every run;
// - name and summary in the catalogue's default language;
// - its platforms: the comma-separated custom value "Brivel::platforms"
//   (desktop, mobile, web), else the desktop alone;
// - its icon file: a cached or local PNG icon of the catalogue, when found.
//
// `search` ranks by AppStream's token match score, ties by name: every
// search token must match (word prefixes count: "phot" finds the photo
// editors). Searches may run on any thread; they are serialised, since
// AppStream's components build their token caches lazily.
//
//     auto catalogue = Catalogue::loadFile("tools/store-service/catalogue/brivel-sample.xml");
//     for (const auto* entry : catalogue->search("photo", 20)) ...

#include "contracts/app-management/Application.h"
#include "contracts/app-management/ApplicationPlatform.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace StoreService {

struct CatalogueEntry {
    std::int64_t appID = 0;
    std::int64_t navigationID = 0;
    std::string componentID;
    std::string name;
    std::string summary;
    std::vector<ApplicationManagementInterface::ApplicationPlatform> platforms;
    std::optional<std::filesystem::path> iconPath;
};

class Catalogue {
public:
    // Error domain of loading failures (code 1: unreadable or invalid file;
    // code 2: the system pool could not be loaded).
    static constexpr std::string_view kErrorDomain = "com.brivel.store-service.Catalogue";

    // Reads a catalog-style AppStream XML file; icons are looked up under
    // "icons/<width>x<height>/" beside it. Throws `Error` when the file
    // cannot be read or parsed.
    static std::unique_ptr<Catalogue> loadFile(const std::filesystem::path& file);
    // Loads the system's AppStream pool (catalogs and installed metainfo).
    // Throws `Error` when it cannot be loaded.
    static std::unique_ptr<Catalogue> loadSystemPool();

    ~Catalogue();
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    // At most `limit` entries that match `query`, best first. Nothing for a
    // query without search tokens (empty, or only words AppStream ignores).
    std::vector<const CatalogueEntry*> search(std::string_view query, std::size_t limit) const;
    // The entry with `appID`, when there is one.
    const CatalogueEntry* entry(std::int64_t appID) const;
    const std::vector<CatalogueEntry>& entries() const { return m_entries; }

private:
    struct Components;

    explicit Catalogue(std::unique_ptr<Components> components);

    std::unique_ptr<Components> m_components;
    std::vector<CatalogueEntry> m_entries; // parallel to the components
    std::unordered_map<std::int64_t, std::size_t> m_indexByAppID;
    mutable std::mutex m_searchMutex;
};

// The catalogue entry as an application of the desktop platform, with its
// icon at `iconURL` (an empty URL when that text is no URL).
ApplicationManagementInterface::Application makeApplication(const CatalogueEntry& entry, const std::string& iconURL);

} // namespace StoreService
