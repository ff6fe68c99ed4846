// instance-lock-holder [--as-user UID] DISPLAY: takes the lock of the X11
// display DISPLAY on the session bus, as the program does, for tests that
// need a holder in another process. With --as-user it first becomes that
// user (started as root): loaded by then, it needs nothing of the build
// tree, which the user may not be able to read. Says "taken" and holds the
// lock, serving the bus, until it is killed; or says "held <pid> <uid>"
// ("-" where the bus cannot tell) and ends with 0; or "failed <reason>"
// and ends with 1.
//
// While it holds the lock it follows commands, one a line on its standard
// input:
//   start-child           starts `sleep 600` as the program starts another
//                         program: the child inherits every descriptor that
//                         is not close-on-exec; says "started <pid>"
//   start-child-with-bus  the same, with the lock's bus connection handed
//                         to the child on purpose; says "started <pid>"
//   release               releases the lock, says "released", and waits to
//                         be killed
//   become-user UID       becomes that user (started as root), keeping the
//                         connection; says "became <uid>"

#include "BrivelExtension/app/InstanceLock.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <variant>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace {

using BrivelExtension::InstanceLock;

bool becomeUser(uid_t user)
{
    return ::setgroups(0, nullptr) == 0 && ::setresgid(user, user, user) == 0
        && ::setresuid(user, user, user) == 0;
}

uid_t userNamed(const std::string& text)
{
    return static_cast<uid_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// `sleep 600`, its standard streams on /dev/null so that it holds none of
// the test's pipes; -1 when it cannot be started.
pid_t startChild()
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int stream : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
        posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", O_RDWR, 0);
    char sleep[] = "sleep";
    char seconds[] = "600";
    char* arguments[] = { sleep, seconds, nullptr };
    pid_t child = -1;
    if (::posix_spawnp(&child, sleep, &actions, nullptr, arguments, environ) != 0)
        child = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// Serves the bus and follows the commands until killed, or until the bus
// goes: then 1.
int hold(std::unique_ptr<InstanceLock> lock)
{
    std::string pending;
    bool commandsEnded = false;
    for (;;) {
        pollfd watched[2] = { { lock ? lock->descriptor() : -1, POLLIN, 0 },
            { commandsEnded ? -1 : STDIN_FILENO, POLLIN, 0 } };
        if (::poll(watched, 2, -1) < 0)
            continue;
        if (lock && watched[0].revents && !lock->processMessages()) {
            std::cout << "lost the bus" << std::endl;
            return 1;
        }
        if (!watched[1].revents)
            continue;
        char bytes[256];
        const auto count = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (count <= 0) {
            commandsEnded = true;
            if (!lock)
                ::pause();
            continue;
        }
        pending.append(bytes, static_cast<std::size_t>(count));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (command == "start-child" || command == "start-child-with-bus") {
                if (command == "start-child-with-bus" && lock)
                    ::fcntl(lock->descriptor(), F_SETFD, 0);
                std::cout << "started " << startChild() << std::endl;
            } else if (command == "release") {
                lock.reset();
                std::cout << "released" << std::endl;
            } else if (command.starts_with("become-user ")) {
                const auto user = userNamed(command.substr(12));
                if (becomeUser(user))
                    std::cout << "became " << user << std::endl;
                else
                    std::cout << "failed cannot become user " << user << std::endl;
            } else {
                std::cout << "failed unknown command" << std::endl;
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--as-user") == 0) {
        const auto user = userNamed(argv[2]);
        if (!becomeUser(user)) {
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
        std::cout << "taken" << std::endl;
        return hold(std::get<std::unique_ptr<InstanceLock>>(std::move(taken)));
    } catch (const std::exception& error) {
        std::cout << "failed " << error.what() << std::endl;
        return 1;
    }
}
