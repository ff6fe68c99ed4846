// instance-lock-holder [--as-user UID] DISPLAY: takes the lock of the X11
// display DISPLAY on the session bus, as the program does, for tests that
// need a holder in another process. With --as-user it first becomes that
// user (started as root): loaded by then, it needs nothing of the build
// tree, which the user may not be able to read. Says "taken" and holds the
// lock, serving the bus, until it is killed; or says "held <pid> <uid>"
// ("-" where the bus cannot tell) and ends with 0; or "failed <reason>"
// and ends with 1.

#include "BrivelExtension/app/InstanceLock.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <variant>

#include <grp.h>
#include <poll.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    using BrivelExtension::InstanceLock;
    if (argc == 4 && std::strcmp(argv[1], "--as-user") == 0) {
        const auto user = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0
            || ::setresuid(user, user, user) != 0) {
            std::cout << "failed cannot become user " << user << std::endl;
            return 1;
        }
        argv += 2;
        argc -= 2;
    }
    if (argc != 2) {
        std::cerr << "usage: instance-lock-holder [--as-user UID] DISPLAY\n";
        return 2;
    }
    try {
        auto taken = InstanceLock::take({ { BrivelExtension::DisplayName::Protocol::x11, argv[1] } });
        if (auto* holder = std::get_if<InstanceLock::Holder>(&taken)) {
            auto known = [](const auto& value) { return value ? std::to_string(*value) : std::string("-"); };
            std::cout << "held " << known(holder->processIdentifier) << " " << known(holder->userIdentifier)
                      << std::endl;
            return 0;
        }
        auto lock = std::get<std::unique_ptr<InstanceLock>>(std::move(taken));
        std::cout << "taken" << std::endl;
        pollfd bus { lock->descriptor(), POLLIN, 0 };
        while (::poll(&bus, 1, -1) >= 0 && lock->processMessages()) { }
        std::cout << "lost the bus" << std::endl;
        return 1;
    } catch (const std::exception& error) {
        std::cout << "failed " << error.what() << std::endl;
        return 1;
    }
}
