#pragma once

// OnDeinitActionPerformer: an object that runs an action when it is
// destroyed.
//
// Hold it through a `std::shared_ptr` wherever the last release should do
// something (resume a waiter whose reply callback was dropped uncalled). The
// action runs once, on the thread that releases the object, unless it was
// removed first. The action must not throw.
//
// The action is set by the creating code, removed by whoever disarms it and
// read during destruction; destruction follows every other use, and setting
// and removing happen on the owner's side of that order, so no lock guards it.
//
//     auto performer = std::make_shared<OnDeinitActionPerformer>();
//     performer->setAction([continuation] { continuation.resumeThrowing(IPCError::connectionRefused()); });

#include <functional>

namespace IPCCore {

class OnDeinitActionPerformer {
public:
    OnDeinitActionPerformer() = default;
    ~OnDeinitActionPerformer();

    OnDeinitActionPerformer(const OnDeinitActionPerformer&) = delete;
    OnDeinitActionPerformer& operator=(const OnDeinitActionPerformer&) = delete;

    void setAction(std::function<void()> action) { m_action = std::move(action); }
    void removeAction() { m_action = nullptr; }
    bool hasAction() const noexcept { return static_cast<bool>(m_action); }

private:
    std::function<void()> m_action;
};

} // namespace IPCCore
