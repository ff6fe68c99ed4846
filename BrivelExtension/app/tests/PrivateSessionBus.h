#pragma once

// PrivateSessionBus: a session bus of a test's own, a `dbus-daemon` that
// lets in its own user only (as a user's session bus does) or every user of
// the machine (a bus no desktop runs, where another user can own a name).
// Its socket is in the abstract namespace, where every user can reach it and
// only the bus's rules keep them out. Stopped with the object.
//
//     PrivateSessionBus bus(PrivateSessionBus::Admits::ownUser);
//     ASSERT_TRUE(bus.isRunning()) << bus.whyNot();
//     auto child = ChildProcess::start(
//         { ... }, { .environment = { "DBUS_SESSION_BUS_ADDRESS=" + bus.address() } });

#include "BrivelExtension/tests/TemporaryFolder.h"
#include "platform/testing/ChildProcess.h"

#include <memory>
#include <random>
#include <string>

namespace BrivelExtension::testing {

class PrivateSessionBus {
public:
    enum class Admits { ownUser, everyUser };

    explicit PrivateSessionBus(Admits admits)
    {
        std::random_device random;
        const std::string socket = "brivel-test-bus-" + std::to_string(random()) + std::to_string(random());
        const auto config = m_folder.write("bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:abstract="
                + socket
                + "</listen>\n"
                  "  <auth>EXTERNAL</auth>\n"
                  "  <policy context=\"default\">\n"
                + (admits == Admits::everyUser ? "    <allow user=\"*\"/>\n" : "")
                + "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                  "    <allow eavesdrop=\"true\"/>\n"
                  "    <allow own=\"*\"/>\n"
                  "  </policy>\n"
                  "</busconfig>\n");
        try {
            m_daemon = platform::testing::ChildProcess::start(
                { "dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1" });
        } catch (const std::exception& error) {
            m_whyNot = std::string("no dbus-daemon: ") + error.what();
            return;
        }
        if (auto address = m_daemon->readLine())
            m_address = *address;
        else
            m_whyNot = "the bus did not start: " + m_daemon->errorOutput();
    }

    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool isRunning() const { return !m_address.empty(); }
    const std::string& whyNot() const { return m_whyNot; }
    const std::string& address() const { return m_address; }

    // Ends the bus at once, as a desktop session's end does.
    void stop()
    {
        if (m_daemon)
            m_daemon->kill();
    }

private:
    TemporaryFolder m_folder;
    std::unique_ptr<platform::testing::ChildProcess> m_daemon;
    std::string m_address;
    std::string m_whyNot;
};

} // namespace BrivelExtension::testing
