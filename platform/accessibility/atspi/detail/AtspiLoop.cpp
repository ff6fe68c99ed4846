#include "platform/accessibility/atspi/detail/AtspiLoop.h"

#include <atspi/atspi.h>

#include <exception>
#include <future>
#include <optional>

namespace platform::accessibility::detail {

namespace {

// A call to an application that stopped answering gives up after this long;
// the start-up value covers an application still registering.
constexpr int kCallTimeoutMs = 800;
constexpr int kStartupTimeoutMs = 5000;

struct Job {
    const std::function<void()>* work;
    std::promise<void> done;
};

gboolean runJob(gpointer data)
{
    auto* job = static_cast<Job*>(data);
    try {
        (*job->work)();
        job->done.set_value();
    } catch (...) {
        job->done.set_exception(std::current_exception());
    }
    return G_SOURCE_REMOVE;
}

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

void AtspiLoop::post(std::function<void()> work)
{
    // An idle source rather than g_main_context_invoke, which would run the
    // work at once when called on the loop thread.
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, m_context);
    g_source_unref(source);
}

void AtspiLoop::run(const std::function<void()>& work)
{
    if (isLoopThread()) {
        work();
        return;
    }
    Job job { &work, {} };
    auto done = job.done.get_future();
    g_main_context_invoke(m_context, runJob, &job);
    done.get();
}

} // namespace platform::accessibility::detail
