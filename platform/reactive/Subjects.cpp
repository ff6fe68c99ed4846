#include "platform/reactive/detail/SubjectCore.h"

namespace platform::reactive::detail {

namespace {
class Finished final : public Cancellable {
public:
    void cancel() override { }
};
} // namespace

std::shared_ptr<Cancellable> finishedSubscription()
{
    static const auto finished = std::make_shared<Finished>();
    return finished;
}

} // namespace platform::reactive::detail
