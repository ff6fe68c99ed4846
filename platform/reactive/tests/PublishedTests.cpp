#include "platform/reactive/Published.h"
#include "platform/reactive/Publisher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::reactive;

namespace {
class HeaderViewModel {
public:
    ObservableObjectPublisher objectWillChange;
    Published<std::string> title { "", objectWillChange };
    Published<std::string> queryString { "", objectWillChange };
};
} // namespace

TEST(Published, AnnouncesEveryAssignmentOnTheOwnerThenPublishesTheStoredValue)
{
    HeaderViewModel model;
    std::vector<std::string> events;
    auto willChange = model.objectWillChange.sink([&](Void) {
        events.push_back("will change, title now '" + model.title.value() + "'");
    });
    auto titles = model.title.publisher().sink([&](const std::string& title) {
        events.push_back("title '" + title + "', stored '" + model.title.value() + "'");
    });
    model.title.set("There's an app for that!");
    model.title.set("There's an app for that!");
    model.queryString.set("photo");
    EXPECT_EQ(events,
        (std::vector<std::string> {
            "title '', stored ''",
            "will change, title now ''",
            "title 'There's an app for that!', stored 'There's an app for that!'",
            "will change, title now 'There's an app for that!'",
            "title 'There's an app for that!', stored 'There's an app for that!'",
            "will change, title now 'There's an app for that!'",
        }));
}
