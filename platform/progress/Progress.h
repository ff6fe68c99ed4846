// Progress: a tree of unit counts that reports how much of a piece of work is
// done, and carries cancellation from the work's owner down to the code doing it.
//
// Each object has a total and a completed unit count. A child added with a
// pending unit count stands for that many of its parent's units: while it runs,
// its fraction of those units counts towards the parent's fraction; when it
// finishes (a positive total, completed >= total) the parent's completed count
// grows by the pending count and the child leaves the tree. Cancelling an object
// cancels its children, those added later included.
//
// What it reproduces of the platform's progress object:
// - counts are 64-bit and settable from any thread; every operation is safe from
//   any thread and never blocks on anything but the object's own short lock;
// - fractionCompleted = (completed + sum of child fraction x pending) / total,
//   0 when the total is not positive; it is not clamped (a count past the total
//   gives a fraction above 1, a negative count a negative one);
// - a cancellation handler runs once, on the cancelling thread; one set on an
//   object that is already cancelled runs at once, on the setting thread;
// - adding children can be overridden by a subclass (which then calls the base).
// What it does not: no pausing, no kinds or user info, no implicit "current"
// progress. Observers (below) stand in for key-value observation.
//
// Objects live in std::shared_ptr (create()): a parent holds its running
// children strongly, a child its parent weakly.
//
//   auto request = platform::progress::Progress::create(1000);
//   auto server = platform::progress::Progress::create(1000);
//   request->addChild(server, 1000);
//   server->setCancellationHandler([] { /* stop the work */ });
//   auto watch = request->observe([](auto const& s) { show(s.fractionCompleted); });
//   server->setCompletedUnitCount(500); // request->fractionCompleted() == 0.5
//   request->cancel();                  // runs the server's handler
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::progress {

class Progress : public std::enable_shared_from_this<Progress> {
public:
    // One consistent reading of an object's counts.
    struct Snapshot {
        int64_t totalUnitCount = 0;
        int64_t completedUnitCount = 0;
        double fractionCompleted = 0;
    };

    // Keeps an observer registered for as long as it lives (see observe()).
    // Releasing it, or calling reset(), removes the observer; it may outlive the
    // progress object.
    class Observation {
    public:
        Observation() = default;
        Observation(Observation&&) noexcept;
        Observation& operator=(Observation&&) noexcept;
        Observation(Observation const&) = delete;
        Observation& operator=(Observation const&) = delete;
        ~Observation();

        void reset();

    private:
        friend class Progress;
        Observation(std::weak_ptr<Progress> progress, uint64_t identifier);

        std::weak_ptr<Progress> m_progress;
        uint64_t m_identifier = 0;
    };

    static std::shared_ptr<Progress> create(int64_t totalUnitCount = 0);

    Progress(Progress const&) = delete;
    Progress& operator=(Progress const&) = delete;
    virtual ~Progress();

    int64_t totalUnitCount() const;
    void setTotalUnitCount(int64_t count);
    int64_t completedUnitCount() const;
    void setCompletedUnitCount(int64_t count);
    double fractionCompleted() const;
    // A positive total and a completed count that reaches it.
    bool isFinished() const;
    Snapshot snapshot() const;

    // Makes `child` stand for `pendingUnitCount` of this object's units. A child
    // that is already finished counts at once; one added to a cancelled object
    // is cancelled at once. A child has one parent at a time: adding an object
    // that already has a running parent, itself or one of its ancestors is a
    // programming error and aborts. Subclasses that override this call the base.
    virtual void addChild(std::shared_ptr<Progress> child, int64_t pendingUnitCount);

    bool isCancelled() const;
    // Marks the object cancelled (once; later calls do nothing), runs its
    // cancellation handler on this thread, then cancels its children.
    void cancel();
    // Replaces the handler that cancel() runs. On an object already cancelled the
    // handler runs at once, on this thread. A handler runs at most once.
    void setCancellationHandler(std::function<void()> handler);

    // Calls `observer` with a snapshot after every change of the total, the
    // completed count or the fraction (a child's progress included). Calls come
    // one at a time and in the order of the changes, on the thread of a changing
    // call, never under a lock; a change made from another thread during a call
    // may be reported by the thread that is already reporting, after its setter
    // has returned. After the observation is released the observer is not called
    // again, though a call already running on another thread may still finish.
    // The observer must not throw.
    [[nodiscard]] Observation observe(std::function<void(Snapshot const&)> observer);

protected:
    explicit Progress(int64_t totalUnitCount);

private:
    struct ChildLink;
    struct ObserverEntry;

    Snapshot snapshotLocked() const;
    // Records a change made under `lock`, releases the lock, then tells the parent
    // and the observers.
    void didChange(std::unique_lock<std::mutex>& lock);
    void childDidChange(Progress const* child, Snapshot const& snapshot, uint64_t generation, bool finished);
    void detachFrom(Progress const* parent);
    void deliverPendingSnapshots() noexcept;
    void removeObserver(uint64_t identifier);
    std::shared_ptr<Progress> parent() const;

    mutable std::mutex m_mutex;
    int64_t m_totalUnitCount; // guarded by m_mutex
    int64_t m_completedUnitCount = 0; // guarded by m_mutex
    uint64_t m_generation = 1; // guarded by m_mutex
    std::vector<ChildLink> m_children; // guarded by m_mutex
    std::weak_ptr<Progress> m_parent; // guarded by m_mutex
    bool m_cancelled = false; // guarded by m_mutex
    std::function<void()> m_cancellationHandler; // guarded by m_mutex
    std::vector<ObserverEntry> m_observers; // guarded by m_mutex
    uint64_t m_nextObserverIdentifier = 1; // guarded by m_mutex
    std::vector<Snapshot> m_undeliveredSnapshots; // guarded by m_mutex
    bool m_delivering = false; // guarded by m_mutex
};

} // namespace platform::progress
