#include "logging/Logger.h"
#include "logging/LoggerDestinations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Tracewell;

namespace {

// Parses one entry of the journal's native protocol.
std::map<std::string, std::string> parseEntry(std::string const& data)
{
    std::map<std::string, std::string> fields;
    size_t position = 0;
    while (position < data.size()) {
        auto const lineEnd = data.find('\n', position);
        auto const line = data.substr(position, lineEnd - position);
        auto const equals = line.find('=');
        if (equals != std::string::npos) {
            fields[line.substr(0, equals)] = line.substr(equals + 1);
            position = lineEnd + 1;
            continue;
        }
        uint64_t size = 0;
        for (int i = 0; i < 8; ++i)
            size |= uint64_t(static_cast<unsigned char>(data[lineEnd + 1 + i])) << (8 * i);
        fields[line] = data.substr(lineEnd + 9, size);
        position = lineEnd + 9 + size + 1;
    }
    return fields;
}

// A stand-in journal: a datagram socket in a private directory.
class FakeJournal {
public:
    FakeJournal()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tracewell-journal-XXXXXX").string();
        m_directory = mkdtemp(pattern.data());
        m_path = m_directory + "/socket";
        m_socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, m_path.c_str());
        EXPECT_EQ(bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }

    ~FakeJournal()
    {
        close(m_socket);
        std::filesystem::remove_all(m_directory);
    }

    std::string const& path() const { return m_path; }

    // The next entry, read from the datagram or from a passed memory file.
    std::map<std::string, std::string> receive()
    {
        pollfd poller { m_socket, POLLIN, 0 };
        if (poll(&poller, 1, 5000) != 1)
            return {};
        std::string buffer(256 * 1024, '\0');
        iovec vector { buffer.data(), buffer.size() };
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] {};
        msghdr message {};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        auto const received = recvmsg(m_socket, &message, 0);
        if (received < 0)
            return {};
        if (auto* header = CMSG_FIRSTHDR(&message); header && header->cmsg_type == SCM_RIGHTS) {
            int file = -1;
            std::memcpy(&file, CMSG_DATA(header), sizeof(int));
            struct stat status {};
            fstat(file, &status);
            std::string content(static_cast<size_t>(status.st_size), '\0');
            pread(file, content.data(), content.size(), 0);
            close(file);
            return parseEntry(content);
        }
        buffer.resize(static_cast<size_t>(received));
        return parseEntry(buffer);
    }

    // Reads every entry waiting in the queue, until it stays empty for a
    // moment; returns how many there were.
    int drain()
    {
        int count = 0;
        std::string buffer(256 * 1024, '\0');
        for (;;) {
            pollfd poller { m_socket, POLLIN, 0 };
            if (poll(&poller, 1, 200) != 1)
                return count;
            if (recv(m_socket, buffer.data(), buffer.size(), 0) < 0)
                return count;
            ++count;
        }
    }

private:
    std::string m_directory;
    std::string m_path;
    int m_socket = -1;
};

} // namespace

TEST(SystemLog, WritesStructuredEntriesWithPriorityPerLevel)
{
    FakeJournal journal;
    auto logger = Logger::create("IPCCore.xpc-client", { std::make_shared<LoggerDestinations::SystemLog>(journal.path()) });
    struct Case {
        LogLevel level;
        char const* priority;
    };
    Case const cases[] = {
        { LogLevel::verbose, "5" }, { LogLevel::info, "7" }, { LogLevel::valuableInfo, "7" },
        { LogLevel::warning, "3" }, { LogLevel::error, "2" },
    };
    for (auto const& c : cases) {
        logger->log(c.level, "hello journal");
        auto entry = journal.receive();
        EXPECT_EQ(entry["MESSAGE"], "hello journal");
        EXPECT_EQ(entry["PRIORITY"], c.priority) << rawValue(c.level);
        EXPECT_EQ(entry["TRACEWELL_SUBSYSTEM"], "IPCCore.xpc-client");
        EXPECT_TRUE(entry.count("TRACEWELL_CATEGORY"));
        EXPECT_EQ(entry["TRACEWELL_CATEGORY"], "");
    }
}

TEST(SystemLog, KeepsMultilineAndOversizedMessagesWhole)
{
    FakeJournal journal;
    auto destination = std::make_shared<LoggerDestinations::SystemLog>(journal.path());
    auto logger = Logger::create("s", { destination });

    // A logger escapes the newline; a destination called by other code
    // still keeps it in the journal's form for values with newlines.
    destination->log(*logger, LogLevel::info, "first line\nsecond line");
    EXPECT_EQ(journal.receive()["MESSAGE"], "first line\nsecond line");
    logger->log(LogLevel::info, "first line\nsecond line");
    EXPECT_EQ(journal.receive()["MESSAGE"], "first line\\nsecond line");

    // Larger than a datagram may be: travels as a memory file.
    std::string const large(600 * 1024, 'x');
    logger->log(LogLevel::info, large);
    EXPECT_EQ(journal.receive()["MESSAGE"], large);
}

TEST(SystemLog, NeverBlocksOrFailsWithoutAListeningJournal)
{
    // No journal at all.
    auto missing = Logger::create("s", { std::make_shared<LoggerDestinations::SystemLog>("/nonexistent/journal/socket") });
    missing->log(LogLevel::error, "dropped");

    // A journal that never reads: its queue fills and later entries are
    // dropped. Logging runs on a thread of its own so that a write that
    // blocks shows as a deadline passed, not as a test that hangs.
    FakeJournal stalled;
    auto full = Logger::create("s", { std::make_shared<LoggerDestinations::SystemLog>(stalled.path()) });
    constexpr int kLines = 5000;
    std::string const line(4096, 'y');
    auto logging = std::async(std::launch::async, [&] {
        for (int i = 0; i < kLines; ++i)
            full->log(LogLevel::info, line);
    });
    bool const finished = logging.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    int const queued = stalled.drain();
    logging.wait(); // unblocked by the draining, should it have blocked
    EXPECT_TRUE(finished) << "logging to a full journal blocked";
    EXPECT_LT(queued, kLines) << "the journal's queue never filled, so the test proved nothing";
}
