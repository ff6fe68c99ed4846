#pragma once

// Sample search results for looking at the panel without a store service:
// five applications whose icons are the program's own logo, read from its
// resources by file URL.

#include "BrivelExtension/panel/MainViewController.h"
#include "BrivelExtension/resources/ResourceBundle.h"

#include <string>
#include <vector>

namespace BrivelExtension::samples {

inline std::vector<MainViewController::Application> applications(std::size_t count, std::int64_t firstID = 1)
{
    static const char* names[][2] = {
        { "Atlas", "Find any place on the map" },
        { "Pixel Studio", "Edit photos with a single tap and share them in seconds" },
        { "Ledger", "Track what you spend" },
        { "Notebook", "Write it down" },
        { "Translate Pro", "Speak with anyone, anywhere in the world" },
    };
    auto logo = ResourceBundle::main().path("BrivelLogo", "png");
    std::string icon = logo ? "file://" + logo->string() : "";
    std::vector<MainViewController::Application> result;
    for (std::size_t i = 0; i < count; ++i) {
        auto url = platform::foundation::URL::fromString(icon);
        result.emplace_back(platform::foundation::Number(static_cast<double>(firstID + std::int64_t(i))),
            names[i % 5][0], names[i % 5][1], url ? *url : *platform::foundation::URL::fromString("file:///"),
            ApplicationManagementInterface::ApplicationPlatform::desktop,
            std::vector<ApplicationManagementInterface::ApplicationPlatform> {}, std::int64_t(i) + 100);
    }
    return result;
}

} // namespace BrivelExtension::samples
