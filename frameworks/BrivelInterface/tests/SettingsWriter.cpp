// A second process for the settings tests.
//
//   SettingsWriter increment <file> <key> <count>   count read-modify-write increments
//   SettingsWriter set-globals <allowed 0|1> <date> stores both shared flags

#include "frameworks/BrivelInterface/LockedJSONFile.h"
#include "frameworks/BrivelInterface/QVXGlobals.h"

#include <boost/json/value.hpp>

#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv)
{
    // Each increment is a separate update call, so the stored number ends at its old value plus
    // count only when no update is lost.
    if (argc == 5 && std::string_view(argv[1]) == "increment") {
        BrivelInterface::LockedJSONFile file(argv[2]);
        std::string_view key = argv[3];
        // atoi yields 0 for text that is not a number, and then no update runs.
        int count = std::atoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            file.update([&](boost::json::object& values) {
                auto* value = values.if_contains(key);
                // A missing or non-integer value counts as 0, so an absent key becomes 1 and a
                // stored 2 becomes 3.
                values[key] = (value && value->is_int64() ? value->get_int64() : 0) + 1;
            });
        }
        return 0;
    }
    if (argc == 4 && std::string_view(argv[1]) == "set-globals") {
        // Only the exact text "1" stores true.
        BrivelInterface::QVXGlobals::setIsBrivelSearchExtensionAccessibilityAllowed(std::string_view(argv[2]) == "1");
        BrivelInterface::QVXGlobals::setBrivelExtensionTurnedOffUntilDate(
            platform::foundation::Date(std::strtod(argv[3], nullptr)));
        return 0;
    }
    // Any other argument count or mode exits with 2.
    std::fprintf(stderr, "usage: SettingsWriter increment <file> <key> <count> | set-globals <0|1> <date>\n");
    return 2;
}
