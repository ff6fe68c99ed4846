/*
 * Keeps a tree of progress counts that many threads can use, in which each object guards its state
 * with its own mutex and no method here holds two objects' locks at once. A setter changes a count
 * under the lock and calls didChange. That bumps the generation, snapshots the counts, queues the
 * snapshot for observers, drops the lock, then hands the snapshot to the parent's childDidChange,
 * which updates the link or folds a finished child in and repeats one level up. Parents own
 * running children through ChildLink, children point back weakly, and cancel() walks downward.
 */
#include "platform/progress/Progress.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace platform::progress {

namespace {

// Prints the message to stderr and aborts; the death tests match on these texts, so rewording one
// breaks them.
void check(bool condition, char const* message)
{
    if (!condition) {
        std::fprintf(stderr, "platform::progress::Progress: %s\n", message);
        std::abort();
    }
}

// Counts come from outside (a peer's figures, fractions times 1000); a sum that
// overflows sticks at the limit rather than wrapping into nonsense.
int64_t saturatingAdd(int64_t a, int64_t b)
{
    int64_t sum;
    // Overflow can only pass the limit on the side of b's sign; INT64_MAX - 5 plus 1000 returns
    // INT64_MAX.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

// A total of zero or below is never finished, so such a child stays linked to its parent however
// high its completed count goes.
bool isFinished(Progress::Snapshot const& snapshot)
{
    return snapshot.totalUnitCount > 0 && snapshot.completedUnitCount >= snapshot.totalUnitCount;
}

} // namespace

struct Progress::ChildLink {
    std::shared_ptr<Progress> child;
    int64_t pendingUnitCount;
    // Starts at zero, as does generation; an object's m_generation starts at 1, so the first
    // report, which addChild sends itself, is always newer.
    double fractionCompleted = 0;
    // The child's generation that fractionCompleted comes from: reports of one
    // child can overtake each other on their way here, and only a newer one counts.
    uint64_t generation = 0;
};

// The observer sits in a shared_ptr so delivery can copy it and call it with no lock held, even if
// removeObserver erases the entry meanwhile.
struct Progress::ObserverEntry {
    uint64_t identifier;
    std::shared_ptr<std::function<void(Snapshot const&)>> observer;
};

Progress::Observation::Observation(std::weak_ptr<Progress> progress, uint64_t identifier)
    : m_progress(std::move(progress))
    , m_identifier(identifier)
{
}

// The moved-from object keeps identifier 0, which observe() never hands out, so its reset()
// removes nothing.
Progress::Observation::Observation(Observation&& other) noexcept
    : m_progress(std::move(other.m_progress))
    , m_identifier(std::exchange(other.m_identifier, 0))
{
}

Progress::Observation& Progress::Observation::operator=(Observation&& other) noexcept
{
    if (this != &other) {
        reset();
        m_progress = std::move(other.m_progress);
        m_identifier = std::exchange(other.m_identifier, 0);
    }
    return *this;
}

Progress::Observation::~Observation()
{
    reset();
}

void Progress::Observation::reset()
{
    if (auto progress = m_progress.lock())
        progress->removeObserver(m_identifier);
    m_progress.reset();
    m_identifier = 0;
}

std::shared_ptr<Progress> Progress::create(int64_t totalUnitCount)
{
    // One allocation for the object and its count: every request makes
    // several of these.
    struct Made final : Progress {
        // The constructor of Progress is protected, so make_shared reaches it only through this
        // local subclass.
        explicit Made(int64_t totalUnitCount)
            : Progress(totalUnitCount)
        {
        }
    };
    return std::make_shared<Made>(totalUnitCount);
}

Progress::Progress(int64_t totalUnitCount)
    : m_totalUnitCount(totalUnitCount)
{
}

Progress::~Progress() = default;

int64_t Progress::totalUnitCount() const
{
    std::lock_guard lock(m_mutex);
    return m_totalUnitCount;
}

void Progress::setTotalUnitCount(int64_t count)
{
    std::unique_lock lock(m_mutex);
    if (m_totalUnitCount == count)
        return;
    m_totalUnitCount = count;
    didChange(lock);
}

int64_t Progress::completedUnitCount() const
{
    std::lock_guard lock(m_mutex);
    return m_completedUnitCount;
}

void Progress::setCompletedUnitCount(int64_t count)
{
    std::unique_lock lock(m_mutex);
    if (m_completedUnitCount == count)
        return;
    m_completedUnitCount = count;
    didChange(lock);
}

double Progress::fractionCompleted() const
{
    std::lock_guard lock(m_mutex);
    return snapshotLocked().fractionCompleted;
}

bool Progress::isFinished() const
{
    std::lock_guard lock(m_mutex);
    return progress::isFinished(snapshotLocked());
}

Progress::Snapshot Progress::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return snapshotLocked();
}

// Caller holds m_mutex. With total 1000, completed 250 and a child at 0.5 standing for 500 units,
// this gives (250 + 250) / 1000 = 0.5.
Progress::Snapshot Progress::snapshotLocked() const
{
    Snapshot snapshot { m_totalUnitCount, m_completedUnitCount, 0 };
    if (m_totalUnitCount > 0) {
        double units = static_cast<double>(m_completedUnitCount);
        for (auto const& link : m_children)
            units += link.fractionCompleted * static_cast<double>(link.pendingUnitCount);
        snapshot.fractionCompleted = units / static_cast<double>(m_totalUnitCount);
    }
    return snapshot;
}

std::shared_ptr<Progress> Progress::parent() const
{
    std::lock_guard lock(m_mutex);
    return m_parent.lock();
}

void Progress::addChild(std::shared_ptr<Progress> child, int64_t pendingUnitCount)
{
    check(child != nullptr, "addChild with no child");
    check(child.get() != this, "a progress object cannot be its own child");
    for (auto ancestor = parent(); ancestor; ancestor = ancestor->parent())
        check(ancestor != child, "adding an ancestor as a child would make a cycle");

    // The link goes in before the child learns of its parent, so that no report
    // of the child can arrive for a link that does not exist yet.
    bool cancelled;
    {
        std::lock_guard lock(m_mutex);
        m_children.push_back(ChildLink { child, pendingUnitCount });
        cancelled = m_cancelled;
    }

    Snapshot childSnapshot;
    uint64_t childGeneration;
    {
        std::lock_guard lock(child->m_mutex);
        // An expired pointer counts as no parent, as does one that detachFrom cleared when the
        // child finished under its earlier parent.
        check(child->m_parent.expired(), "a progress object can have only one parent");
        child->m_parent = weak_from_this();
        childSnapshot = child->snapshotLocked();
        childGeneration = child->m_generation;
    }
    // An already finished child moves its pending units into the completed count and leaves
    // m_children here; if the child reported a newer generation in between, this older report is
    // dropped.
    childDidChange(child.get(), childSnapshot, childGeneration, progress::isFinished(childSnapshot));

    // Read after the link exists, so a cancel() racing with this call either copies the new link
    // or is seen here; a second cancel of the child does nothing.
    if (cancelled)
        child->cancel();
}

void Progress::didChange(std::unique_lock<std::mutex>& lock)
{
    ++m_generation;
    auto const snapshot = snapshotLocked();
    auto const generation = m_generation;
    auto const parent = m_parent.lock();
    bool const hasObservers = !m_observers.empty();
    if (hasObservers)
        m_undeliveredSnapshots.push_back(snapshot);
    // Dropped before the parent takes its own lock and before observers run, since an observer may
    // call setters on this object.
    lock.unlock();

    if (parent)
        parent->childDidChange(this, snapshot, generation, progress::isFinished(snapshot));
    if (hasObservers)
        deliverPendingSnapshots();
}

void Progress::childDidChange(
    Progress const* child, Snapshot const& snapshot, uint64_t generation, bool finished)
{
    std::unique_lock lock(m_mutex);
    auto link = std::find_if(m_children.begin(), m_children.end(),
        [&](ChildLink const& link) { return link.child.get() == child; });
    // Reports from a child no longer linked, such as one already finished and removed, or no newer
    // than the last one taken, are ignored.
    if (link == m_children.end() || generation <= link->generation)
        return;

    std::shared_ptr<Progress> finishedChild;
    if (finished) {
        m_completedUnitCount = saturatingAdd(m_completedUnitCount, link->pendingUnitCount);
        // Moved out so the child stays alive until detachFrom runs below, after this lock is
        // released.
        finishedChild = std::move(link->child);
        m_children.erase(link);
    } else {
        // An unmoved fraction records the generation but changes nothing, so observers and the
        // parent hear nothing.
        if (link->fractionCompleted == snapshot.fractionCompleted) {
            link->generation = generation;
            return;
        }
        link->fractionCompleted = snapshot.fractionCompleted;
        link->generation = generation;
    }
    didChange(lock);

    if (finishedChild)
        finishedChild->detachFrom(this);
}

void Progress::detachFrom(Progress const* parent)
{
    std::lock_guard lock(m_mutex);
    if (m_parent.lock().get() == parent)
        m_parent.reset();
}

bool Progress::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void Progress::cancel()
{
    std::function<void()> handler;
    std::vector<std::shared_ptr<Progress>> children;
    {
        std::lock_guard lock(m_mutex);
        // Only the first caller finds the flag false, so among threads cancelling at once exactly
        // one takes and runs the handler.
        if (m_cancelled)
            return;
        m_cancelled = true;
        handler = std::exchange(m_cancellationHandler, nullptr);
        children.reserve(m_children.size());
        for (auto const& link : m_children)
            children.push_back(link.child);
    }
    if (handler)
        handler();
    for (auto const& child : children)
        child->cancel();
}

void Progress::setCancellationHandler(std::function<void()> handler)
{
    {
        std::lock_guard lock(m_mutex);
        // Checked under the same lock that cancel() uses, so a handler is either taken by cancel()
        // or run here, never both.
        if (!m_cancelled) {
            m_cancellationHandler = std::move(handler);
            return;
        }
    }
    if (handler)
        handler();
}

Progress::Observation Progress::observe(std::function<void(Snapshot const&)> observer)
{
    std::lock_guard lock(m_mutex);
    auto const identifier = m_nextObserverIdentifier++;
    m_observers.push_back(ObserverEntry {
        identifier, std::make_shared<std::function<void(Snapshot const&)>>(std::move(observer)) });
    return Observation(weak_from_this(), identifier);
}

void Progress::removeObserver(uint64_t identifier)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_observers, [&](ObserverEntry const& entry) { return entry.identifier == identifier; });
}

void Progress::deliverPendingSnapshots() noexcept
{
    // One thread at a time reports, in the order the changes were made; a
    // thread that finds another one reporting leaves its snapshot to it.
    std::unique_lock lock(m_mutex);
    // A call from inside an observer finds the flag set and returns; its snapshot is already
    // queued and this loop delivers it, keeping calls one at a time and in order.
    if (m_delivering)
        return;
    m_delivering = true;
    while (!m_undeliveredSnapshots.empty()) {
        auto const snapshots = std::exchange(m_undeliveredSnapshots, {});
        for (auto const& snapshot : snapshots) {
            std::vector<std::shared_ptr<std::function<void(Snapshot const&)>>> observers;
            std::vector<uint64_t> identifiers;
            for (auto const& entry : m_observers) {
                observers.push_back(entry.observer);
                identifiers.push_back(entry.identifier);
            }
            lock.unlock();
            for (size_t index = 0; index < observers.size(); ++index) {
                // An observer removed since the copy (by an earlier call, say) is skipped.
                {
                    // Rechecked before each call, so an observer removed during this batch, even
                    // by an earlier observer, gets no later snapshots.
                    std::lock_guard relock(m_mutex);
                    bool const stillThere = std::any_of(m_observers.begin(), m_observers.end(),
                        [&](ObserverEntry const& entry) { return entry.identifier == identifiers[index]; });
                    if (!stillThere)
                        continue;
                }
                (*observers[index])(snapshot);
            }
            lock.lock();
        }
    }
    m_delivering = false;
}

} // namespace platform::progress
