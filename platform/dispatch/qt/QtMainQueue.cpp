#include "platform/dispatch/qt/QtMainQueue.h"

#include "platform/dispatch/detail/PendingWork.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform::dispatch {

namespace {
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

// Lives on the main thread; receives the wake events and owns the timer.
class QtMainQueue::Loop final : public QObject {
public:
    Loop()
        : m_timer(this) // moves with its loop to the application's thread
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, &Loop::drain);
    }

    void wake()
    {
        // Qt takes ownership of the event and deletes it after delivery.
        QCoreApplication::postEvent(this, new QEvent(kWakeEvent));
    }

    bool event(QEvent* event) override
    {
        if (event->type() != kWakeEvent)
            return QObject::event(event);
        drain();
        return true;
    }

    detail::PendingWork work;

private:
    void drain()
    {
        // Taken out before running, so a block that posts does not extend
        // this turn: the new post waits for its own wake event, and other Qt
        // events get their turn in between. The vectors keep their storage.
        std::vector<Job> posts = std::move(m_posts);
        std::vector<Job> due = std::move(m_due);
        posts.clear();
        due.clear();
        auto next = work.takeTurn(Clock::now(), posts, due);
        const auto turn = ++m_turns;
        detail::PendingWork::run(posts, due);
        m_posts = std::move(posts);
        m_due = std::move(due);
        // A block that added an earlier deadline has posted a wake event,
        // whose turn rearms the timer. A block that spun a nested event loop
        // let turns run inside it, which took deadlines and armed the timer:
        // `next` is stale then.
        if (m_turns != turn)
            next = work.nextDeadline();
        rearm(next);
    }

    void rearm(std::optional<TimePoint> next)
    {
        if (!next) {
            if (m_timer.isActive())
                m_timer.stop();
            return;
        }
        const auto wait = *next - Clock::now();
        // Rounded up: Qt's precise timers never fire early, so a deadline is
        // never seen before it has passed and no empty turn is spent.
        const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        m_timer.start(static_cast<int>(std::clamp<long long>(milliseconds, 0, 24LL * 3600 * 1000)));
    }

    QTimer m_timer;
    // Reused between turns; main thread only.
    std::vector<Job> m_posts;
    std::vector<Job> m_due;
    // Counts turns, to tell when turns ran nested inside a block.
    unsigned long m_turns = 0;
};

QtMainQueue::QtMainQueue()
{
    auto* application = QCoreApplication::instance();
    if (!application) {
        std::fputs("QtMainQueue: made without a Qt application\n", stderr);
        std::abort();
    }
    m_applicationThread = application->thread();
    m_loop = std::make_unique<Loop>();
    if (m_applicationThread == QThread::currentThread())
        m_mainThread = std::this_thread::get_id();
    else
        m_loop->moveToThread(m_applicationThread); // a push, allowed from the loop's own thread
}

QtMainQueue::~QtMainQueue() = default;

TimePoint QtMainQueue::now() const
{
    return Clock::now();
}

bool QtMainQueue::isMainThread() const
{
    if (m_mainThread != std::thread::id())
        return std::this_thread::get_id() == m_mainThread;
    return QThread::currentThread() == m_applicationThread;
}

void QtMainQueue::enqueue(Job job)
{
    if (m_loop->work.post(std::move(job)))
        m_loop->wake();
}

void QtMainQueue::enqueueAt(TimePoint deadline, Job job)
{
    // A new earliest deadline rearms the timer in a turn on the main thread;
    // QTimer may only be started there.
    if (m_loop->work.postAt(deadline, std::move(job)))
        m_loop->wake();
}

} // namespace platform::dispatch
