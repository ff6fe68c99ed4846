/*
 * Builds an in-memory application catalogue from AppStream metadata, either one catalogue XML file
 * or the system pool, keeping only desktop, console and web app components. Components owns the
 * referenced GObjects; the constructor turns each component into a CatalogueEntry with name,
 * summary, platforms, an icon path and two numbers derived from a stable hash of the component ID.
 * search has the AsPool build search tokens, scores every kept component against them and sorts
 * the hits; entry looks an app ID up in an index into m_entries. makeApplication turns an entry
 * into the interface's Application value.
 */
#include "tools/store-service/Catalogue.h"

#include "tools/store-service/detail/StableHash.h"

#include "platform/foundation/Error.h"

#include <appstream.h>

#include <algorithm>
#include <cctype>
#include <string.h>
#include <system_error>
#include <unordered_set>

namespace StoreService {

using ApplicationManagementInterface::ApplicationPlatform;
using platform::foundation::Error;

namespace {

// Drops one GObject reference, so a wrapped object must come with a reference of its own, from an
// as_*_new call or g_object_ref.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template<typename T> using GObjectPointer = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

struct GStrvFree {
    void operator()(gchar** strings) const { g_strfreev(strings); }
};

// Codes 1, a catalogue file that cannot be read, and 2, a system pool that cannot be loaded, are
// raised below.
[[noreturn]] void fail(std::int64_t code, std::string message)
{
    throw Error(std::string(Catalogue::kErrorDomain), code,
        { { std::string(platform::foundation::NSLocalizedDescriptionKey), std::move(message) } });
}

// Positive and below 2^53, so that the numbers survive every JSON reader.
std::int64_t stableNumber(std::string_view text)
{
    // The mask keeps the low 53 bits, giving 0 to 2^53 - 1; for example a hash of 2^53 + 5 gives
    // 5. Zero becomes 1, so every number is positive.
    auto number = static_cast<std::int64_t>(detail::stableHash(text) & ((std::uint64_t { 1 } << 53) - 1));
    return number == 0 ? 1 : number;
}

// Without the custom key the list is desktop alone. With it, each comma-separated word is trimmed
// and matched exactly against the coding case names; unknown words are dropped, so a value naming
// no known platform gives an empty list rather than the default.
std::vector<ApplicationPlatform> platformsOf(AsComponent* component)
{
    const gchar* value = as_component_get_custom_value(component, "Brivel::platforms");
    if (!value)
        return { ApplicationPlatform::desktop };
    std::vector<ApplicationPlatform> platforms;
    std::string_view rest(value);
    while (!rest.empty()) {
        auto comma = rest.find(',');
        auto word = rest.substr(0, comma);
        while (!word.empty() && std::isspace(static_cast<unsigned char>(word.front())))
            word.remove_prefix(1);
        while (!word.empty() && std::isspace(static_cast<unsigned char>(word.back())))
            word.remove_suffix(1);
        for (const auto& known : codingCases(ApplicationPlatform {})) {
            if (known.name == word)
                platforms.push_back(known.value);
        }
        // The last word has no comma after it, so rest becomes empty; a trailing comma ends the
        // loop too, and an empty word such as the one before a leading comma matches nothing.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return platforms;
}

bool isPNGFile(const std::filesystem::path& path)
{
    // The error_code overload makes a missing or unreadable path answer false instead of throwing.
    std::error_code error;
    return path.extension() == ".png" && std::filesystem::is_regular_file(path, error);
}

// Where the icons of cached-icon catalogues live: beside a catalogue file,
// or in the system's catalogue icon folders per origin.
std::vector<std::filesystem::path> iconRoots(const std::optional<std::filesystem::path>& catalogueFolder, AsComponent* component)
{
    // A file catalogue looks only in the icons folder beside it; the system pool looks in five
    // base folders, each joined with the component's origin, and a component without an origin
    // gets no roots.
    if (catalogueFolder)
        return { *catalogueFolder / "icons" };
    std::vector<std::filesystem::path> roots;
    const gchar* origin = as_component_get_origin(component);
    if (!origin || !*origin)
        return roots;
    for (const char* base : { "/usr/share/swcatalog/icons", "/var/lib/swcatalog/icons", "/usr/share/app-info/icons",
             "/var/lib/app-info/icons", "/var/cache/app-info/icons" })
        roots.push_back(std::filesystem::path(base) / origin);
    return roots;
}

std::optional<std::filesystem::path> iconOf(AsComponent* component, const std::optional<std::filesystem::path>& catalogueFolder)
{
    // The first icon that yields a PNG wins: an absolute PNG filename is taken as it is, and
    // otherwise only cached icons are looked up, under each root's size folder.
    GPtrArray* icons = as_component_get_icons(component);
    for (guint index = 0; icons && index < icons->len; ++index) {
        auto* icon = static_cast<AsIcon*>(g_ptr_array_index(icons, index));
        const gchar* filename = as_icon_get_filename(icon);
        if (filename && g_path_is_absolute(filename) && isPNGFile(filename))
            return std::filesystem::path(filename);
        if (as_icon_get_kind(icon) != AS_ICON_KIND_CACHED)
            continue;
        const gchar* name = as_icon_get_name(icon);
        // A name that is a path could leave the icon folder.
        if (!name || strchr(name, '/'))
            continue;
        // An icon 64 wide and 64 high is looked for in the folder "64x64".
        auto size = std::to_string(as_icon_get_width(icon)) + "x" + std::to_string(as_icon_get_height(icon));
        for (const auto& root : iconRoots(catalogueFolder, component)) {
            auto candidate = root / size / name;
            if (isPNGFile(candidate))
                return candidate;
        }
    }
    return std::nullopt;
}

bool isApplication(AsComponent* component)
{
    switch (as_component_get_kind(component)) {
    case AS_COMPONENT_KIND_DESKTOP_APP:
    case AS_COMPONENT_KIND_CONSOLE_APP:
    case AS_COMPONENT_KIND_WEB_APP:
        return true;
    default:
        return false;
    }
}

} // namespace

struct Catalogue::Components {
    GObjectPointer<AsPool> pool;
    std::vector<GObjectPointer<AsComponent>> components;
    std::optional<std::filesystem::path> folder;

    // Each kept component gets its own reference, so it outlives the array it came from; a null
    // array adds nothing.
    void add(GPtrArray* all)
    {
        for (guint index = 0; all && index < all->len; ++index) {
            auto* component = static_cast<AsComponent*>(g_ptr_array_index(all, index));
            if (isApplication(component))
                components.emplace_back(static_cast<AsComponent*>(g_object_ref(component)));
        }
    }
};

std::unique_ptr<Catalogue> Catalogue::loadFile(const std::filesystem::path& file)
{
    auto components = std::make_unique<Components>();
    GObjectPointer<AsMetadata> metadata(as_metadata_new());
    as_metadata_set_format_style(metadata.get(), AS_FORMAT_STYLE_CATALOG);
    GObjectPointer<GFile> source(g_file_new_for_path(file.c_str()));
    GError* rawError = nullptr;
    // On failure the GError is wrapped before fail throws, so it is freed during unwinding after
    // its message has been copied; a failure without a GError reads "unknown error".
    if (!as_metadata_parse_file(metadata.get(), source.get(), AS_FORMAT_KIND_XML, &rawError)) {
        std::unique_ptr<GError, GErrorFree> error(rawError);
        fail(1, "Cannot read the catalogue " + file.string() + ": " + (error ? error->message : "unknown error"));
    }
    components->add(as_metadata_get_components(metadata.get()));
    // Only for building search tokens: no data locations, and nothing added,
    // since adding components makes the pool write a cache file of its own.
    components->pool.reset(as_pool_new());
    as_pool_set_flags(components->pool.get(), AS_POOL_FLAG_NONE);
    as_pool_set_load_std_data_locations(components->pool.get(), FALSE);
    // The file's parent is made absolute, so icon lookups do not depend on the working directory.
    components->folder = std::filesystem::absolute(file).parent_path();
    return std::unique_ptr<Catalogue>(new Catalogue(std::move(components)));
}

std::unique_ptr<Catalogue> Catalogue::loadSystemPool()
{
    auto components = std::make_unique<Components>();
    components->pool.reset(as_pool_new());
    GError* rawError = nullptr;
    if (!as_pool_load(components->pool.get(), nullptr, &rawError)) {
        std::unique_ptr<GError, GErrorFree> error(rawError);
        fail(2, std::string("Cannot load the system's AppStream pool: ") + (error ? error->message : "unknown error"));
    }
    // The array is released once add has taken its own reference on each kept component.
    GPtrArray* all = as_pool_get_components(components->pool.get());
    components->add(all);
    g_ptr_array_unref(all);
    return std::unique_ptr<Catalogue>(new Catalogue(std::move(components)));
}

Catalogue::Catalogue(std::unique_ptr<Components> components)
    : m_components(std::move(components))
{
    // Entry i describes component i; search relies on this to map a scored component to its entry.
    m_entries.reserve(m_components->components.size());
    std::unordered_set<std::int64_t> navigationIDs;
    for (const auto& component : m_components->components) {
        CatalogueEntry entry;
        // A null ID becomes "", a null name falls back to the ID, and a null summary becomes "".
        entry.componentID = as_component_get_id(component.get()) ?: "";
        entry.name = as_component_get_name(component.get()) ?: entry.componentID;
        entry.summary = as_component_get_summary(component.get()) ?: "";
        entry.platforms = platformsOf(component.get());
        entry.iconPath = iconOf(component.get(), m_components->folder);
        // A collision of the derived numbers, however unlikely, moves the
        // later entry on, which keeps the numbers unique and stable for a
        // given catalogue.
        entry.appID = stableNumber(entry.componentID);
        // If two IDs hash to 42, the first in component order gets 42 and the second 43, or 44 if
        // 43 is taken; the same catalogue in the same order always gives the same numbers.
        while (m_indexByAppID.contains(entry.appID))
            ++entry.appID;
        // Navigation numbers are hashed from the ID with "#navigation" appended and kept unique
        // only among themselves, so one may equal an app ID.
        entry.navigationID = stableNumber(entry.componentID + "#navigation");
        while (navigationIDs.contains(entry.navigationID))
            ++entry.navigationID;
        navigationIDs.insert(entry.navigationID);
        m_indexByAppID.emplace(entry.appID, m_entries.size());
        m_entries.push_back(std::move(entry));
    }
}

Catalogue::~Catalogue() = default;

std::vector<const CatalogueEntry*> Catalogue::search(std::string_view query, std::size_t limit) const
{
    std::string text(query);
    // Invalid UTF-8, or an embedded NUL that c_str would cut the query at, gives no results.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) || text.find('\0') != std::string::npos)
        return {};
    // Serialises use of the shared pool between concurrent searches.
    std::lock_guard lock(m_searchMutex);
    std::unique_ptr<gchar*, GStrvFree> tokens(as_pool_build_search_tokens(m_components->pool.get(), text.c_str()));
    // A null or empty token list gives no results.
    if (!tokens || !tokens.get()[0])
        return {};
    struct Match {
        guint score;
        const CatalogueEntry* entry;
    };
    std::vector<Match> matches;
    for (std::size_t index = 0; index < m_components->components.size(); ++index) {
        // A score of 0 means the component did not match every token, and it is left out.
        guint score = as_component_search_matches_all(m_components->components[index].get(), tokens.get());
        if (score > 0)
            matches.push_back({ score, &m_entries[index] });
    }
    // Higher scores come first, then names in locale collation order, then component IDs by bytes,
    // so ties always sort the same way.
    std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        if (a.score != b.score)
            return a.score > b.score;
        int byName = g_utf8_collate(a.entry->name.c_str(), b.entry->name.c_str());
        if (byName != 0)
            return byName < 0;
        return a.entry->componentID < b.entry->componentID;
    });
    std::vector<const CatalogueEntry*> results;
    // A limit of 0 gives an empty result; otherwise at most limit of the best matches are
    // returned.
    for (std::size_t index = 0; index < matches.size() && index < limit; ++index)
        results.push_back(matches[index].entry);
    return results;
}

const CatalogueEntry* Catalogue::entry(std::int64_t appID) const
{
    auto found = m_indexByAppID.find(appID);
    // The returned pointer stays valid as long as the catalogue, since m_entries is not changed
    // after construction.
    return found == m_indexByAppID.end() ? nullptr : &m_entries[found->second];
}

ApplicationManagementInterface::Application makeApplication(const CatalogueEntry& entry, const std::string& iconURL)
{
    // An icon URL that does not parse becomes a default URL instead of failing; desktop is passed
    // as a fixed argument, separate from the entry's own platform list.
    auto url = platform::foundation::URL::fromString(iconURL);
    return ApplicationManagementInterface::Application(platform::foundation::Number(entry.appID), entry.name, entry.summary,
        url.value_or(platform::foundation::URL()), ApplicationManagementInterface::ApplicationPlatform::desktop,
        entry.platforms, entry.navigationID);
}

} // namespace StoreService
