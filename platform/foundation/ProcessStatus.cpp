#include "platform/foundation/ProcessStatus.h"

#include "platform/foundation/RegularFile.h"

#include <charconv>
#include <string>
#include <string_view>

namespace platform::foundation {

namespace {

// A file of /proc/<pid>; none when the process is gone. A process may end
// between the open and the read, which then fails (ESRCH).
std::optional<std::string> readProcessFile(pid_t pid, std::string_view name)
{
    // Both files hold less than 2 kB; the cap leaves room for long names.
    constexpr std::size_t kMaxBytes = 16 * 1024;
    if (pid <= 0)
        return std::nullopt;
    try {
        return readRegularFile("/proc/" + std::to_string(pid) + "/" + std::string(name), kMaxBytes).bytes;
    } catch (const RegularFileError&) {
        return std::nullopt;
    }
}

template<typename Number> bool parse(std::string_view text, Number& number)
{
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

std::optional<ProcessStatus> processStatus(pid_t pid)
{
    auto stat = readProcessFile(pid, "stat");
    if (!stat)
        return std::nullopt;
    // The command name in parentheses may hold spaces and parentheses itself:
    // the fields go on after the last ')'.
    std::string_view rest = *stat;
    const auto close = rest.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    rest.remove_prefix(close + 1);
    // Fields from the state on: state(3) ppid(4) ... starttime(22).
    constexpr int kState = 3;
    constexpr int kParent = 4;
    constexpr int kStartTime = 22;
    ProcessStatus status;
    int field = kState;
    bool complete = false;
    while (!complete) {
        if (!rest.starts_with(' '))
            return std::nullopt;
        rest.remove_prefix(1);
        const auto end = rest.find_first_of(" \n");
        const auto value = rest.substr(0, end);
        rest.remove_prefix(value.size());
        if (field == kState) {
            if (value.size() != 1)
                return std::nullopt;
            status.state = value.front();
        } else if (field == kParent) {
            if (!parse(value, status.parent))
                return std::nullopt;
        } else if (field == kStartTime) {
            if (!parse(value, status.startTime))
                return std::nullopt;
            complete = true;
        }
        ++field;
    }
    return status;
}

std::optional<uid_t> processEffectiveUser(pid_t pid)
{
    auto status = readProcessFile(pid, "status");
    if (!status)
        return std::nullopt;
    // "Uid:\t<real>\t<effective>\t<saved>\t<file system>"
    constexpr std::string_view kUsers = "\nUid:\t";
    const auto users = status->find(kUsers);
    if (users == std::string::npos)
        return std::nullopt;
    std::string_view rest = std::string_view(*status).substr(users + kUsers.size());
    const auto real = rest.find('\t');
    if (real == std::string_view::npos)
        return std::nullopt;
    rest.remove_prefix(real + 1);
    uid_t effective = 0;
    if (!parse(rest.substr(0, rest.find('\t')), effective))
        return std::nullopt;
    return effective;
}

} // namespace platform::foundation
