#include "platform/foundation/MissingSessionBus.h"

#include "platform/testing/EnvironmentVariable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using platform::foundation::missingSessionBusDescription;
using platform::testing::EnvironmentVariable;
namespace fs = std::filesystem;

namespace {

// Unsets a variable of the environment for the life of the object.
class UnsetVariable {
public:
    explicit UnsetVariable(const char* name)
        : m_set(name, "")
    {
        ::unsetenv(name);
    }

private:
    EnvironmentVariable m_set;
};

} // namespace

// The address says why no bus answers where it is malformed or names only
// files that are no sockets; else the library's reason stands.
TEST(MissingSessionBus, SaysWhatIsWrongWithTheAddress)
{
    std::string pattern = (fs::temp_directory_path() / "session-bus-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    const auto file = folder / "file";
    std::ofstream(file) << "not a bus";
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    std::ofstream(folder / "line\nbreak");
    const auto socketPath = folder / "socket";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    socketPath.string().copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    const std::string malformed = "no session bus (DBUS_SESSION_BUS_ADDRESS is malformed (";
    const std::string noSocket = "no session bus (DBUS_SESSION_BUS_ADDRESS names no socket (";
    const std::string noAnswer
        = "no session bus (DBUS_SESSION_BUS_ADDRESS does not answer: Connection refused)";
    const struct {
        std::string address;
        std::string description;
    } cases[] = {
        { "garbage", malformed + "an address without a transport such as unix:))" },
        { ";", malformed + "no address in it))" },
        { "unix:", malformed + "a unix: address with neither path= nor abstract=))" },
        { "unix:path", malformed + "a key without a value))" },
        { "unix:path=%2", malformed + "a bad %-escape))" },
        { "unix:path=%zz", malformed + "a bad %-escape))" },
        { "nonsense:key=value", malformed + "no transport that D-Bus knows))" },
        { "unix:path=" + file.string(), noSocket + file.string() + " is a regular file))" },
        { "unix:path=" + (folder / "fifo").string(), noSocket + (folder / "fifo").string() + " is a FIFO))" },
        { "unix:path=%2Fdev%2Fnull", noSocket + "/dev/null is a device))" },
        { "unix:path=" + folder.string(), noSocket + folder.string() + " is a folder))" },
        { "unix:path=" + folder.string() + "/line%0Abreak",
            noSocket + folder.string() + "/line?break is a regular file))" },
        { "unix:path=" + file.string() + ";unix:path=/dev/null",
            noSocket + file.string() + " is a regular file, /dev/null is a device))" },
        // Something there may answer: the library's reason stands.
        { "unix:path=" + file.string() + ";unix:abstract=elsewhere", noAnswer },
        { "unix:path=" + (folder / "gone").string(), noAnswer },
        { "unix:path=" + socketPath.string() + ",guid=0123", noAnswer },
        { "tcp:host=localhost,port=1", noAnswer },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.address);
        EnvironmentVariable bus("DBUS_SESSION_BUS_ADDRESS", entry.address);
        EXPECT_EQ(missingSessionBusDescription("Connection refused"), entry.description);
    }

    {
        UnsetVariable bus("DBUS_SESSION_BUS_ADDRESS");
        EnvironmentVariable runtime("XDG_RUNTIME_DIR", folder.string());
        EXPECT_EQ(missingSessionBusDescription("No such file or directory"),
            "no session bus (DBUS_SESSION_BUS_ADDRESS is not set, and none answers at $XDG_RUNTIME_DIR/bus: "
            "No "
            "such file or directory)");
        UnsetVariable noRuntime("XDG_RUNTIME_DIR");
        EXPECT_EQ(missingSessionBusDescription("why"),
            "no session bus (DBUS_SESSION_BUS_ADDRESS is not set, nor is XDG_RUNTIME_DIR: why)");
    }
    ::close(listener);
    fs::remove_all(folder);
}
