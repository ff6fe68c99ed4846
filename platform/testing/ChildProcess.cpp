#include "platform/testing/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform::testing {

namespace {

    using Clock = std::chrono::steady_clock;

    std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

    // This process's environment with `changes` made to it.
    std::vector<std::string> changedEnvironment(const std::vector<std::string>& changes)
    {
        std::vector<std::string> result;
        for (char** entry = environ; *entry; ++entry) {
            std::string current = *entry;
            bool changed = false;
            for (const auto& change : changes)
                changed = changed || nameOf(change) == nameOf(current);
            if (!changed)
                result.push_back(std::move(current));
        }
        for (const auto& change : changes) {
            if (change.find('=') != std::string::npos)
                result.push_back(change);
        }
        return result;
    }

    std::vector<char*> pointersTo(std::vector<std::string>& strings)
    {
        std::vector<char*> pointers;
        for (auto& string : strings)
            pointers.push_back(string.data());
        pointers.push_back(nullptr);
        return pointers;
    }

    // Closes its descriptors unless released; for the steps of `start`.
    struct Descriptors {
        std::vector<int> open;
        ~Descriptors()
        {
            for (int descriptor : open)
                ::close(descriptor);
        }
        int add(int descriptor)
        {
            if (descriptor < 0)
                throw std::runtime_error("cannot make a pipe for a child process");
            open.push_back(descriptor);
            return descriptor;
        }
        int release(int descriptor)
        {
            std::erase(open, descriptor);
            return descriptor;
        }
    };

    struct FileActions {
        posix_spawn_file_actions_t actions;
        FileActions() { posix_spawn_file_actions_init(&actions); }
        ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    };

    // The first whole line of `text` from `position` on that satisfies
    // `matches`; `position` moves past the lines looked at.
    std::optional<std::string> matchingLine(const std::string& text, std::size_t& position,
        const std::function<bool(std::string_view)>& matches)
    {
        for (auto end = text.find('\n', position); end != std::string::npos; end = text.find('\n', position)) {
            std::string_view line(text.data() + position, end - position);
            position = end + 1;
            if (matches(line))
                return std::string(line);
        }
        return std::nullopt;
    }

} // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(std::vector<std::string> arguments, Options options)
{
    if (arguments.empty())
        throw std::runtime_error("no program to start");
    Descriptors descriptors;
    FileActions files;
    int ours[2] = { -1, -1 }; // standard output, standard error
    int input = -1;
    int ends[2];
    for (int target : { STDOUT_FILENO, STDERR_FILENO }) {
        // The child's end loses close-on-exec when it is duplicated onto
        // its standard stream; ours keeps it, so no other child inherits it.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make a pipe for " + arguments[0]);
        descriptors.add(ends[0]);
        descriptors.add(ends[1]);
        ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
        posix_spawn_file_actions_adddup2(&files.actions, ends[1], target);
        ours[target == STDOUT_FILENO ? 0 : 1] = ends[0];
    }
    if (options.input == Input::pipe) {
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make a pipe for " + arguments[0]);
        descriptors.add(ends[0]);
        input = descriptors.add(ends[1]);
        posix_spawn_file_actions_adddup2(&files.actions, ends[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    int stopReading = descriptors.add(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));

    auto environment = changedEnvironment(options.environment);
    auto argv = pointersTo(arguments);
    auto envp = pointersTo(environment);
    pid_t pid = 0;
    const bool lookedUp = arguments[0].find('/') == std::string::npos;
    int result = lookedUp ? ::posix_spawnp(&pid, argv[0], &files.actions, nullptr, argv.data(), envp.data())
                          : ::posix_spawn(&pid, argv[0], &files.actions, nullptr, argv.data(), envp.data());
    if (result != 0 || pid <= 0)
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(result));

    // Made only now: the object always has a child of its own to signal.
    // Ours ends of the pipes go to it; the child holds the others.
    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->m_pid = pid;
    for (int index = 0; index < 2; ++index)
        child->m_streams[index].descriptor = descriptors.release(ours[index]);
    child->m_stopReading = descriptors.release(stopReading);
    if (input >= 0)
        child->m_input = descriptors.release(input);
    // Where pidfds are missing, `wait` looks every few milliseconds instead.
    child->m_exitNotice = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    child->m_reader = std::thread([raw = child.get()] { raw->readOutput(); });
    return child;
}

std::unique_ptr<ChildProcess> ChildProcess::start(std::vector<std::string> arguments)
{
    return start(std::move(arguments), Options {});
}

ChildProcess::~ChildProcess()
{
    kill();
    stopReading();
    for (int descriptor : { m_input, m_exitNotice, m_stopReading, m_streams[0].descriptor, m_streams[1].descriptor }) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
}

void ChildProcess::readOutput()
{
    pollfd watched[3] = {
        { m_streams[0].descriptor, POLLIN, 0 },
        { m_streams[1].descriptor, POLLIN, 0 },
        { m_stopReading, POLLIN, 0 },
    };
    bool stopping = false;
    while (!stopping && (watched[0].fd >= 0 || watched[1].fd >= 0)) {
        if (::poll(watched, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Asked to stop once the child is reaped: all it wrote is in the
        // pipes by then, so one more look takes the rest.
        stopping = watched[2].revents != 0;
        for (int index = 0; index < 2; ++index) {
            if (watched[index].fd >= 0 && (stopping || watched[index].revents != 0)
                && !drain(m_streams[index]))
                watched[index].fd = -1;
        }
    }
    std::lock_guard lock(m_mutex);
    m_outputEnded = true;
    m_outputChanged.notify_all();
}

bool ChildProcess::drain(Stream& stream)
{
    char buffer[8192];
    for (;;) {
        auto count = ::read(stream.descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (count <= 0)
            return false;
        std::lock_guard lock(m_mutex);
        stream.text.append(buffer, static_cast<std::size_t>(count));
        m_outputChanged.notify_all();
    }
}

void ChildProcess::stopReading()
{
    if (!m_reader.joinable())
        return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(m_stopReading, &one, sizeof one);
    m_reader.join();
}

std::string ChildProcess::output() const
{
    std::lock_guard lock(m_mutex);
    return m_streams[0].text;
}

std::string ChildProcess::errorOutput() const
{
    std::lock_guard lock(m_mutex);
    return m_streams[1].text;
}

bool ChildProcess::waitUntil(
    std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout, const std::function<bool()>& ready) const
{
    auto end = Clock::now() + timeout;
    for (;;) {
        if (ready())
            return true;
        if (m_outputEnded || m_outputChanged.wait_until(lock, end) == std::cv_status::timeout)
            return ready();
    }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    const auto& text = m_streams[0].text;
    std::size_t end = std::string::npos;
    if (!waitUntil(lock, timeout, [&] { return (end = text.find('\n', m_readPosition)) != std::string::npos; }))
        return std::nullopt;
    std::string line = text.substr(m_readPosition, end - m_readPosition);
    m_readPosition = end + 1;
    return line;
}

std::optional<std::string> ChildProcess::waitForLine(
    const std::function<bool(std::string_view)>& matches, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    std::size_t positions[2] = { 0, 0 };
    std::optional<std::string> found;
    waitUntil(lock, timeout, [&] {
        for (int index = 0; index < 2 && !found; ++index)
            found = matchingLine(m_streams[index].text, positions[index], matches);
        return found.has_value();
    });
    return found;
}

bool ChildProcess::waitForLine(std::string_view line, std::chrono::milliseconds timeout) const
{
    return waitForLine([line](std::string_view candidate) { return candidate == line; }, timeout).has_value();
}

bool ChildProcess::waitForOutput(std::string_view text, std::size_t from, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    const auto& output = m_streams[0].text;
    return waitUntil(lock, timeout, [&] { return output.size() > from && output.find(text, from) != std::string::npos; });
}

void ChildProcess::writeInput(std::string_view text)
{
    if (m_input < 0)
        throw std::runtime_error("the child was started without an input pipe");
    while (!text.empty()) {
        auto written = ::write(m_input, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw std::runtime_error("the child does not take its input");
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

bool ChildProcess::isSignallable() const
{
    // Never 0 or -1 here, which would reach this process's group or every
    // process there is.
    return m_pid > 0 && !m_reaped;
}

void ChildProcess::signal(int signal) const
{
    if (isSignallable())
        ::kill(m_pid, signal);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    if (!isSignallable())
        return m_status;
    auto end = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        auto reaped = ::waitpid(m_pid, &status, WNOHANG);
        if (reaped == m_pid || (reaped < 0 && errno != EINTR)) {
            m_reaped = true;
            m_status = reaped == m_pid ? status : -1;
            // Everything the child wrote is in the pipes now.
            stopReading();
            return m_status;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        if (m_exitNotice >= 0) {
            pollfd ended { m_exitNotice, POLLIN, 0 };
            ::poll(&ended, 1, static_cast<int>(left.count()));
        } else {
            ::poll(nullptr, 0, static_cast<int>(std::min<std::int64_t>(left.count(), 5)));
        }
    }
}

int ChildProcess::exitCode(std::chrono::milliseconds timeout)
{
    auto status = wait(timeout);
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

void ChildProcess::kill()
{
    if (!isSignallable())
        return;
    ::kill(m_pid, SIGKILL);
    // A killed process ends at once; the bound only keeps a test from hanging.
    wait(kDeadline);
}

std::optional<std::size_t> ChildProcess::residentBytes() const
{
    if (!isSignallable())
        return std::nullopt;
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            return static_cast<std::size_t>(std::stoull(line.substr(6))) * 1024;
    }
    return std::nullopt;
}

} // namespace platform::testing
