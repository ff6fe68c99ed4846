#pragma once

// QtMainQueue: the main queue on the Qt event loop of the program's main
// thread (GLib's main context underneath, which the accessibility bus library
// shares).
//
// Make one in `main`, after the `QCoreApplication` (or `QApplication`) and
// on its thread, and hand it down as a `MainQueue&`; it must be destroyed
// before the application object, on its thread. Blocks run inside the
// application's `exec()` (or whatever processes its events). A library
// whose first call may come on any thread may make it there too: its blocks
// still run on the application's thread.
//
//     QApplication app(argc, argv);
//     platform::dispatch::QtMainQueue mainQueue;
//     Application application(mainQueue);
//     return app.exec();
//
// Posts are kept in our own FIFO and one Qt event wakes the loop for all the
// posts made before it runs, so a post costs its job's allocation and a
// locked append, and the order of our blocks never depends on Qt's event
// priorities. Deadlines are kept in our own heap, with one precise Qt timer
// armed for the earliest. Other Qt events may run between our blocks.
// The guarantees are those stated in MainQueue.h.

#include "platform/dispatch/MainQueue.h"

#include <memory>
#include <thread>

class QThread;

namespace platform::dispatch {

class QtMainQueue final : public MainQueue {
public:
    // Aborts unless a Qt application object exists.
    QtMainQueue();
    ~QtMainQueue() override;

    TimePoint now() const override;
    bool isMainThread() const override;

protected:
    void enqueue(Job job) override;
    void enqueueAt(TimePoint deadline, Job job) override;

private:
    class Loop;
    std::unique_ptr<Loop> m_loop;
    // The application's thread, as a thread id when made there (the
    // cheaper test), else as its Qt thread.
    std::thread::id m_mainThread;
    QThread* m_applicationThread = nullptr;
};

} // namespace platform::dispatch
