#include "platform/accessibility/atspi/detail/AtspiLoop.h"

#include <atspi/atspi.h>
#include <glib-unix.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <exception>
#include <future>
#include <optional>

namespace platform::accessibility::detail {

namespace {

// A call to an application that stopped answering gives up after this long;
// the start-up value covers an application still registering.
constexpr int kCallTimeoutMs = 800;
constexpr int kStartupTimeoutMs = 5000;

} // namespace

AtspiLoop& AtspiLoop::shared()
{
    // Never destroyed: the thread runs until the process ends.
    static AtspiLoop* loop = new AtspiLoop();
    return *loop;
}

AtspiLoop::AtspiLoop()
{
    m_context = g_main_context_new();
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::promise<bool> started;
    auto connected = started.get_future();
    std::thread thread([this, &started] {
        g_main_context_push_thread_default(m_context);
        // atspi_init answers 1 when already initialised, which only another
        // user of libatspi in this process can have done.
        int initialised = atspi_init();
        atspi_set_main_context(m_context);
        atspi_set_timeout(kCallTimeoutMs, kStartupTimeoutMs);
        started.set_value(initialised == 0 || initialised == 1);
        GSource* wake = g_unix_fd_source_new(m_wake, G_IO_IN);
        g_source_set_callback(wake,
            G_SOURCE_FUNC(static_cast<GUnixFDSourceFunc>([](gint, GIOCondition, gpointer data) -> gboolean {
                static_cast<AtspiLoop*>(data)->drain();
                return G_SOURCE_CONTINUE;
            })),
            this, nullptr);
        g_source_attach(wake, m_context);
        g_source_unref(wake);
        GMainLoop* loop = g_main_loop_new(m_context, FALSE);
        g_main_loop_run(loop);
    });
    m_threadId = thread.get_id();
    m_connected = connected.get();
    thread.detach();
}

bool AtspiLoop::isLoopThread() const noexcept
{
    return std::this_thread::get_id() == m_threadId;
}

void AtspiLoop::enqueue(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(m_wake, &one, sizeof one);
}

void AtspiLoop::drain()
{
    std::uint64_t count;
    [[maybe_unused]] auto got = read(m_wake, &count, sizeof count);
    // One batch: what the work posts runs in the next round, so that work
    // posted from inside an event runs after that event.
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(m_mutex);
        batch.swap(m_work);
    }
    for (auto& work : batch)
        work();
}

void AtspiLoop::post(std::function<void()> work)
{
    enqueue(std::move(work));
}

void AtspiLoop::run(const std::function<void()>& work)
{
    if (isLoopThread()) {
        work();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    enqueue([&] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

} // namespace platform::accessibility::detail
