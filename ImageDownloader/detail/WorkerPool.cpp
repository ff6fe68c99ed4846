#include "ImageDownloader/detail/WorkerPool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace ImageDownloader::detail {

namespace {
constexpr std::chrono::seconds kStopTimeout { 5 };
}

// Shared by the pool and its threads, so that a thread left running after
// the stop still finds it.
struct WorkerPool::State {
    State(int maximumThreads, std::string threadName, StartThread startThread)
        : maximumThreads(std::max(1, maximumThreads))
        , threadName(std::move(threadName))
        , startThread(std::move(startThread))
    {
    }

    const int maximumThreads;
    const std::string threadName;
    const StartThread startThread;

    std::mutex mutex;
    std::condition_variable hasWork;
    std::condition_variable hasEnded;
    std::deque<Job> jobs; // guarded by mutex
    std::vector<std::thread> threads; // guarded by mutex; moved out by the stop
    std::vector<std::thread::id> ended; // guarded by mutex
    int idle = 0; // guarded by mutex
    bool isStopping = false; // guarded by mutex

    static void work(const std::shared_ptr<State>& state)
    {
        std::unique_lock lock(state->mutex);
        for (;;) {
            ++state->idle;
            state->hasWork.wait(lock, [&] { return state->isStopping || !state->jobs.empty(); });
            --state->idle;
            if (state->isStopping)
                break;
            auto job = std::move(state->jobs.front());
            state->jobs.pop_front();
            lock.unlock();
            job.run();
            // Released outside the lock: the job's captures may hold the
            // pool's owner, whose destruction stops the pool.
            job = {};
            lock.lock();
        }
        state->ended.push_back(std::this_thread::get_id());
        state->hasEnded.notify_all();
    }
};

WorkerPool::WorkerPool(int maximumThreads, const char* threadName, StartThread startThread)
    : m_state(std::make_shared<State>(maximumThreads, threadName, std::move(startThread)))
{
}

WorkerPool::~WorkerPool()
{
    stop(std::chrono::steady_clock::now() + kStopTimeout);
}

std::optional<CannotStart> WorkerPool::start(Job job)
{
    auto& state = *m_state;
    std::lock_guard lock(state.mutex);
    if (state.isStopping)
        return CannotStart::stopped();
    if (state.idle <= static_cast<int>(state.jobs.size())
        && static_cast<int>(state.threads.size()) < state.maximumThreads) {
        try {
            state.threads.push_back(
                state.startThread(state.threadName.c_str(), [shared = m_state] { State::work(shared); }));
        } catch (const std::system_error& error) {
            // The threads there are take the job in time; with none, nothing would.
            if (state.threads.empty())
                return CannotStart::noResources("no processing thread (" + std::string(error.what()) + ")");
        }
    }
    state.jobs.push_back(std::move(job));
    state.hasWork.notify_one();
    return std::nullopt;
}

void WorkerPool::stop(std::chrono::steady_clock::time_point deadline)
{
    auto& state = *m_state;
    std::deque<Job> dropped;
    std::vector<std::thread> threads;
    {
        std::unique_lock lock(state.mutex);
        if (state.isStopping)
            return;
        state.isStopping = true;
        dropped.swap(state.jobs);
        threads.swap(state.threads);
        state.hasWork.notify_all();
        const auto self = std::this_thread::get_id();
        const bool isWorker
            = std::any_of(threads.begin(), threads.end(), [&](const auto& t) { return t.get_id() == self; });
        const auto others = threads.size() - (isWorker ? 1 : 0);
        state.hasEnded.wait_until(lock, deadline, [&] { return state.ended.size() >= others; });
        for (auto& thread : threads) {
            bool hasEnded
                = std::find(state.ended.begin(), state.ended.end(), thread.get_id()) != state.ended.end();
            if (thread.get_id() != self && hasEnded) {
                lock.unlock();
                thread.join();
                lock.lock();
            } else {
                thread.detach(); // still in its job: it ends after it
            }
        }
    }
    for (auto& job : dropped) {
        if (job.cancel)
            job.cancel();
    }
}

} // namespace ImageDownloader::detail
