#pragma once

// A Chrome query reader over the shipped patterns whose language comes from
// nothing of this machine: no browser settings, no locale (so English).

#include "BrivelExtension/hosts/ChromeOmniboxValueExtractor.h"
#include "BrivelExtension/resources/ResourceBundle.h"

namespace BrivelExtension::testing {

inline ChromeOmniboxValueExtractor shippedChromeExtractor()
{
    return ChromeOmniboxValueExtractor(Tracewell::Logger::module(),
        { .configHome = {},
            .environment = [](std::string_view) { return std::optional<std::string>(); },
            .patternsFile = ResourceBundle::main().path("ChromeSuggestions", "json") });
}

} // namespace BrivelExtension::testing
