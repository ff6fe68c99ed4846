#pragma once

// AutoIncrementingProgress: a progress object whose total can grow with each
// child added to it; the group progress of `IPCClient::withProgress`.
//
// With `AutoIncrements::yes`, adding a child with a pending unit count first
// adds that count to the total and then adds the child, so a group of
// requests whose number is not known in advance still ends at 1.0. The
// read-add-write of the total is serialised by a lock of the object's own, so
// concurrent additions lose no units; a total that would exceed the largest
// 64-bit count stays at that count. With `AutoIncrements::no` it is a plain
// progress object with the total it was given.
//
// Safe from any thread, like every progress object.
//
//     auto group = AutoIncrementingProgress::create(AutoIncrementingProgress::AutoIncrements::yes);
//     group->addChild(request, 1000); // total 1000
//     group->addChild(another, 1000); // total 2000

#include "IPCCore/model/UnfairLock.h"

#include "platform/progress/Progress.h"

#include <cstdint>
#include <memory>

namespace IPCCore {

class AutoIncrementingProgress final : public platform::progress::Progress {
public:
    enum class AutoIncrements : bool { no = false, yes = true };

    // A new object without parent whose total starts at `totalUnitCount`.
    static std::shared_ptr<AutoIncrementingProgress> create(
        AutoIncrements autoIncrements, std::int64_t totalUnitCount = 0);

    bool autoIncrements() const { return m_autoIncrements == AutoIncrements::yes; }

    void addChild(std::shared_ptr<platform::progress::Progress> child, std::int64_t pendingUnitCount) override;

private:
    AutoIncrementingProgress(AutoIncrements autoIncrements, std::int64_t totalUnitCount);

    const AutoIncrements m_autoIncrements;
    UnfairLock<void> m_totalUnitCountLock;
};

} // namespace IPCCore
