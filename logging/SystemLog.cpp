#include "logging/LoggerDestinations.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

// Entries go to journald over its native datagram protocol ("FIELD=value\n",
// or "FIELD\n" + 64-bit little-endian length + value + "\n" for values that
// hold a newline). We speak it on our own non-blocking socket rather than
// through sd_journal_send(), whose socket blocks when journald falls behind: a
// log call must never stall the caller.

namespace Tracewell::LoggerDestinations {

namespace {

constexpr char const* kJournalSocketPath = "/run/systemd/journal/socket";

int priorityFor(LogLevel level)
{
    switch (level) {
    case LogLevel::verbose:
        return LOG_NOTICE;
    case LogLevel::info:
    case LogLevel::valuableInfo:
        return LOG_DEBUG;
    case LogLevel::warning:
        return LOG_ERR;
    case LogLevel::error:
        return LOG_CRIT;
    }
    return LOG_NOTICE;
}

// Builds the iovec list of one entry without copying the field values.
class Entry {
public:
    void add(std::string_view name, std::string_view value)
    {
        if (value.find('\n') == std::string_view::npos) {
            push(name);
            push("=");
            push(value);
            push("\n");
            return;
        }
        auto& length = m_lengths[m_lengthCount++];
        std::uint64_t size = value.size();
        for (std::size_t i = 0; i < sizeof(length); ++i)
            length[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
        push(name);
        push("\n");
        push({ length.data(), length.size() });
        push(value);
        push("\n");
    }

    iovec* vectors() { return m_vectors.data(); }
    std::size_t count() const { return m_count; }

private:
    void push(std::string_view piece)
    {
        m_vectors[m_count++] = { const_cast<char*>(piece.data()), piece.size() };
    }

    static constexpr std::size_t kMaxFields = 6;
    std::array<iovec, kMaxFields * 5> m_vectors {};
    std::size_t m_count = 0;
    std::array<std::array<char, 8>, kMaxFields> m_lengths {};
    std::size_t m_lengthCount = 0;
};

// Leaves `length` 0 when the path does not fit a socket address.
sockaddr_un addressFor(std::string const& path, socklen_t& length)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        length = 0;
        return address;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return address;
}

// An entry too large for one datagram travels as a sealed memory file whose
// descriptor is passed to journald.
void sendAsMemoryFile(int socket, sockaddr_un const& address, socklen_t addressLength, Entry& entry)
{
    int const file = memfd_create("tracewell-journal", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (file < 0)
        return;
    ssize_t expected = 0;
    for (std::size_t i = 0; i < entry.count(); ++i)
        expected += static_cast<ssize_t>(entry.vectors()[i].iov_len);
    bool const written = writev(file, entry.vectors(), static_cast<int>(entry.count())) == expected
        && fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
    if (written) {
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] {};
        msghdr message {};
        message.msg_name = const_cast<sockaddr_un*>(&address);
        message.msg_namelen = addressLength;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        auto* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &file, sizeof(int));
        sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    close(file);
}

} // namespace

SystemLog::SystemLog()
    : SystemLog(kJournalSocketPath)
{
}

SystemLog::SystemLog(std::string socketPath)
    : m_socketPath(std::move(socketPath))
    , m_socket(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
{
}

SystemLog::~SystemLog()
{
    if (m_socket >= 0)
        close(m_socket);
}

std::string SystemLog::identifier() const { return "system-log"; }

void SystemLog::log(AnyLogger const& logger, LogLevel level, std::string_view message)
{
    if (m_socket < 0)
        return;

    char priority[2] = { static_cast<char>('0' + priorityFor(level)), '\0' };
    Entry entry;
    entry.add("MESSAGE", message);
    entry.add("PRIORITY", { priority, 1 });
    entry.add("SYSLOG_IDENTIFIER", program_invocation_short_name);
    entry.add("TRACEWELL_SUBSYSTEM", logger.system());
    entry.add("TRACEWELL_CATEGORY", "");

    socklen_t addressLength = 0;
    auto const address = addressFor(m_socketPath, addressLength);
    if (addressLength == 0)
        return;
    msghdr header {};
    header.msg_name = const_cast<sockaddr_un*>(&address);
    header.msg_namelen = addressLength;
    header.msg_iov = entry.vectors();
    header.msg_iovlen = entry.count();
    if (sendmsg(m_socket, &header, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0)
        return;
    // No journal (ENOENT, ECONNREFUSED) or a full queue (EAGAIN): the entry is
    // dropped rather than wait.
    if (errno == EMSGSIZE || errno == ENOBUFS)
        sendAsMemoryFile(m_socket, address, addressLength, entry);
}

} // namespace Tracewell::LoggerDestinations
