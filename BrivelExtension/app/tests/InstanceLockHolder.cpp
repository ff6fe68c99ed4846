// instance-lock-holder DISPLAY: takes the lock of the X11 display DISPLAY on
// the session bus, as the program does, for tests that need a holder in
// another process (of another user, started through setpriv). Says
// "taken" and holds it, serving the bus, until it is killed; or says
// "held <pid> <uid>" ("-" where the bus cannot tell) and ends with 0; or
// "failed <reason>" and ends with 1.

#include "BrivelExtension/app/InstanceLock.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <variant>

#include <poll.h>

int main(int argc, char** argv)
{
    using BrivelExtension::InstanceLock;
    if (argc != 2) {
        std::cerr << "usage: instance-lock-holder DISPLAY\n";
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
