// Posts one distributed notification from a process of its own, then exits.
//
//   platform-notifications-test-poster [--default] <name> <object or -> [key=s:text | key=b:true|false]...
//
// With --default it posts on the process-wide centre and returns from main at
// once, leaving the sending to the centre's exit handling.
#include "platform/notifications/DistributedNotificationCenter.h"

#include <cstdio>
#include <string>

using namespace platform::notifications;

int main(int argc, char** argv)
{
    bool const useDefaultCenter = argc > 1 && std::string(argv[1]) == "--default";
    if (useDefaultCenter) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fputs(
            "usage: platform-notifications-test-poster <name> <object or -> [key=s:text|key=b:bool]...\n",
            stderr);
        return 2;
    }
    std::optional<std::string> object;
    if (std::string(argv[2]) != "-")
        object = argv[2];
    UserInfo userInfo;
    for (int index = 3; index < argc; ++index) {
        std::string const argument = argv[index];
        auto const equals = argument.find('=');
        if (equals == std::string::npos || argument.size() < equals + 3 || argument[equals + 2] != ':') {
            std::fprintf(stderr, "bad user info entry: %s\n", argument.c_str());
            return 2;
        }
        auto const key = argument.substr(0, equals);
        auto const value = argument.substr(equals + 3);
        if (argument[equals + 1] == 's')
            userInfo.emplace(key, value);
        else
            userInfo.emplace(key, value == "true");
    }
    if (useDefaultCenter) {
        auto& center = DistributedNotificationCenter::defaultCenter();
        if (!center.isConnected())
            return 1;
        center.post(argv[1], object, userInfo);
        return 0;
    }
    auto center = DistributedNotificationCenter::create();
    if (!center->isConnected())
        return 1;
    center->post(argv[1], object, userInfo);
    // Destroying the centre sends what was posted before the process ends.
    center.reset();
    return 0;
}
