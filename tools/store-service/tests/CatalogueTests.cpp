#include "tools/store-service/Catalogue.h"

#include <gtest/gtest.h>

using StoreService::Catalogue;

TEST(Catalogue, Smoke)
{
    auto catalogue = Catalogue::loadFile(STORE_SERVICE_SAMPLE_CATALOGUE);
    for (auto* e : catalogue->search("photo", 20))
        std::cout << e->name << " " << e->appID << "\n";
}
