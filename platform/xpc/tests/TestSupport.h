#pragma once

// Helpers shared by the transport's tests: an exported object made of a
// function, a thread-safe mailbox to wait on with a bounded deadline, and a
// private socket directory per test.

#include "platform/xpc/CallResult.h"
#include "platform/xpc/Connection.h"
#include "platform/xpc/ExportedObject.h"
#include "platform/xpc/Listener.h"
#include "platform/xpc/RemoteProxy.h"

#include "platform/testing/EnvironmentVariable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace platform::xpc::testing {

// Generous: the machines running these tests are shared and may be slow.
inline constexpr auto kDeadline = std::chrono::seconds(20);

inline foundation::Data bytes(std::string_view text) { return foundation::Data(text.begin(), text.end()); }
inline std::string text(const foundation::Data& data) { return std::string(data.begin(), data.end()); }

class FunctionObject final : public ExportedObject {
public:
    using Function
        = std::function<std::shared_ptr<progress::Progress>(const Selector&, foundation::Data, ReplyHandle)>;

    explicit FunctionObject(Function function)
        : m_function(std::move(function))
    {
    }

    static std::shared_ptr<FunctionObject> echo()
    {
        return std::make_shared<FunctionObject>([](const Selector&, foundation::Data payload, ReplyHandle reply) {
            reply.send(std::move(payload), nullptr);
            return std::shared_ptr<progress::Progress>();
        });
    }

    std::shared_ptr<progress::Progress> handleCall(const Selector& selector, foundation::Data payload,
        ReplyHandle reply) override
    {
        return m_function(selector, std::move(payload), std::move(reply));
    }

private:
    Function m_function;
};

template<typename T>
class Mailbox {
public:
    Mailbox() = default;
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;
    // Synchronises with the last `put`, which may come from a transport
    // thread that the test knows finished only through a socket.
    ~Mailbox() { std::lock_guard lock(m_mutex); }

    void put(T value)
    {
        // Notified under the lock: a waiter that takes the item may destroy
        // the mailbox as soon as it can lock it.
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(value));
        m_changed.notify_all();
    }

    // The next item, or none when nothing arrives within `timeout`.
    std::optional<T> take(std::chrono::milliseconds timeout = kDeadline)
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, timeout, [&] { return !m_items.empty(); }))
            return std::nullopt;
        std::optional<T> value(std::move(m_items.front()));
        m_items.pop_front();
        return value;
    }

    std::size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<T> m_items;
};

// A count shared between a test and its handlers. Handlers may still be
// running on a transport thread while a test ends, so they own what they touch.
using Counter = std::shared_ptr<std::atomic<int>>;
inline Counter makeCounter() { return std::make_shared<std::atomic<int>>(0); }
inline std::function<void()> counting(Counter counter)
{
    return [counter = std::move(counter)] { counter->fetch_add(1); };
}

// Waits until `condition` holds, polling; false when the deadline passes.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kDeadline)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Points $XDG_RUNTIME_DIR at a fresh private directory for the test's life.
class TemporaryRuntimeDirectory {
public:
    TemporaryRuntimeDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "xpc-tests-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
        m_variable.emplace("XDG_RUNTIME_DIR", m_path.string());
    }
    ~TemporaryRuntimeDirectory()
    {
        m_variable.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path socketDirectory() const { return m_path / "brivel-xpc"; }

private:
    std::filesystem::path m_path;
    std::optional<platform::testing::EnvironmentVariable> m_variable;
};

// A waited call's outcome, from any thread.
inline CallResult callAndWait(const RemoteProxy& proxy, const Selector& selector, std::string_view payload)
{
    auto box = std::make_shared<Mailbox<CallResult>>();
    proxy.call(selector, bytes(payload), [box](CallResult result) { box->put(std::move(result)); });
    auto result = box->take();
    if (!result)
        throw std::runtime_error("no outcome for a call within the deadline");
    return std::move(*result);
}

} // namespace platform::xpc::testing
