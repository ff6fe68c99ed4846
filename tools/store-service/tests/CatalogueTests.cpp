#include "tools/store-service/Catalogue.h"

#include "platform/foundation/Error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

using ApplicationManagementInterface::ApplicationPlatform;
using StoreService::Catalogue;
using StoreService::CatalogueEntry;

namespace {

const Catalogue& sample()
{
    static const auto catalogue = Catalogue::loadFile(STORE_SERVICE_SAMPLE_CATALOGUE);
    return *catalogue;
}

const CatalogueEntry& entryWithID(const Catalogue& catalogue, const std::string& componentID)
{
    auto found = std::find_if(catalogue.entries().begin(), catalogue.entries().end(),
        [&](const CatalogueEntry& entry) { return entry.componentID == componentID; });
    EXPECT_NE(found, catalogue.entries().end()) << componentID;
    return *found;
}

std::vector<std::string> names(const std::vector<const CatalogueEntry*>& entries)
{
    std::vector<std::string> result;
    for (const auto* entry : entries)
        result.push_back(entry->name);
    return result;
}

} // namespace

TEST(Catalogue, TypicalQueriesFindSeveralApplicationsOfTheirKind)
{
    struct Case {
        const char* query;
        const char* expectedAmongResults;
    };
    const Case cases[] = {
        { "photo", "Shotwell" },
        { "music", "Rhythmbox" },
        { "maps", "Maps" },
        { "terminal", "Konsole" },
        { "chess", "Chess" },
        { "phot", "darktable" }, // word prefixes match
        { "PHOTO", "Shotwell" }, // case does not matter
        { "music player", "Rhythmbox" }, // every word must match
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.query);
        auto found = names(sample().search(entry.query, 20));
        EXPECT_GE(found.size(), 3u);
        EXPECT_NE(std::find(found.begin(), found.end(), entry.expectedAmongResults), found.end());
    }
    // Every word must match: chess players are not music players.
    auto found = names(sample().search("music chess", 20));
    EXPECT_TRUE(found.empty());
}

TEST(Catalogue, RanksBestFirstAndCutsAtTheLimit)
{
    auto all = sample().search("photo", 20);
    ASSERT_GT(all.size(), 3u);
    auto firstThree = sample().search("photo", 3);
    EXPECT_EQ(names(firstThree), names({ all.begin(), all.begin() + 3 }));
    // An application whose name says it ranks above one that only lists the
    // word as a keyword.
    auto terminals = names(sample().search("terminal", 20));
    auto position = [&](const std::string& name) { return std::find(terminals.begin(), terminals.end(), name) - terminals.begin(); };
    EXPECT_LT(position("Xfce Terminal"), position("Konsole"));
}

TEST(Catalogue, FindsNothingForQueriesWithoutSearchTokens)
{
    EXPECT_TRUE(sample().search("", 20).empty());
    EXPECT_TRUE(sample().search("   ", 20).empty());
    EXPECT_TRUE(sample().search("\xff\xfe", 20).empty()); // not UTF-8
    EXPECT_TRUE(sample().search(std::string("pho\0to", 6), 20).empty());
}

TEST(Catalogue, GivesEachEntryStableDistinctNumbersItsPlatformsAndItsIcon)
{
    auto again = Catalogue::loadFile(STORE_SERVICE_SAMPLE_CATALOGUE);
    ASSERT_GE(sample().entries().size(), 60u);
    std::set<std::int64_t> appIDs;
    std::set<std::int64_t> navigationIDs;
    for (std::size_t index = 0; index < sample().entries().size(); ++index) {
        const auto& entry = sample().entries()[index];
        SCOPED_TRACE(entry.componentID);
        EXPECT_GT(entry.appID, 0);
        EXPECT_EQ(entry.appID, again->entries()[index].appID);
        EXPECT_EQ(entry.navigationID, again->entries()[index].navigationID);
        EXPECT_EQ(sample().entry(entry.appID), &entry);
        appIDs.insert(entry.appID);
        navigationIDs.insert(entry.navigationID);
        ASSERT_TRUE(entry.iconPath.has_value());
        EXPECT_TRUE(std::filesystem::is_regular_file(*entry.iconPath));
        EXPECT_FALSE(entry.name.empty());
        EXPECT_FALSE(entry.summary.empty());
    }
    EXPECT_EQ(appIDs.size(), sample().entries().size());
    EXPECT_EQ(navigationIDs.size(), sample().entries().size());
    EXPECT_EQ(sample().entry(-1), nullptr);

    EXPECT_EQ(entryWithID(sample(), "im.riot.Riot").platforms,
        (std::vector<ApplicationPlatform> { ApplicationPlatform::desktop, ApplicationPlatform::mobile, ApplicationPlatform::web }));
    EXPECT_EQ(entryWithID(sample(), "org.gimp.GIMP").platforms, (std::vector<ApplicationPlatform> { ApplicationPlatform::desktop }));
}

TEST(Catalogue, FailsToLoadAMissingOrInvalidFile)
{
    auto invalid = std::filesystem::temp_directory_path() / ("catalogue-tests-" + std::to_string(::getpid()) + ".xml");
    {
        std::FILE* file = std::fopen(invalid.c_str(), "w");
        std::fputs("<components><component", file);
        std::fclose(file);
    }
    for (const auto& path : { std::filesystem::path("/nonexistent/catalogue.xml"), invalid }) {
        SCOPED_TRACE(path.string());
        try {
            Catalogue::loadFile(path);
            ADD_FAILURE() << "loaded";
        } catch (const platform::foundation::Error& error) {
            EXPECT_EQ(error.domain(), Catalogue::kErrorDomain);
            EXPECT_EQ(error.code(), 1);
        }
    }
    std::filesystem::remove(invalid);
}
