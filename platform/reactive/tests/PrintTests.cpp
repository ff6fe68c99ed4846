#include "platform/reactive/Publisher.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using namespace platform::reactive;

namespace {
// Shaped like the logger's output stream: a value whose copies write to one
// place.
struct RecordingStream {
    std::shared_ptr<std::vector<std::string>> writes = std::make_shared<std::vector<std::string>>();
    void write(std::string_view text) { writes->emplace_back(text); }
};
static_assert(TextOutputStream<RecordingStream>);
} // namespace

TEST(Print, WritesOneLinePerEventAndPassesEverythingOn)
{
    RecordingStream stream;
    PassthroughSubject<std::optional<std::string>> subject;
    std::vector<std::optional<std::string>> seen;
    auto watch = subject.print("SearchFieldValue", stream).sink([&](const auto& value) { seen.push_back(value); });
    subject.send(std::string("pho"));
    subject.send(std::nullopt);
    watch.cancel();
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(*stream.writes,
        (std::vector<std::string> {
            "SearchFieldValue: receive subscription: (SearchFieldValue)\n",
            "SearchFieldValue: request unlimited\n",
            "SearchFieldValue: receive value: (Optional(pho))\n",
            "SearchFieldValue: receive value: (nil)\n",
            "SearchFieldValue: receive cancel\n",
        }));
}

TEST(Print, ReportsCompletionAndFailure)
{
    RecordingStream stream;
    auto pairs = Just<std::pair<int, bool>>({ 3, true }).print("spotlightPID", stream);
    auto watch = pairs.sink([](const auto&) {});
    EXPECT_EQ(stream.writes->at(2), "spotlightPID: receive value: ((3, true))\n");
    EXPECT_EQ(stream.writes->at(3), "spotlightPID: receive finished\n");

    RecordingStream failures;
    auto failed = Fail<int, AnyError>(std::make_exception_ptr(std::runtime_error("gone"))).print("", failures);
    auto watchFailure = failed.sink([](const auto&) {}, [](int) {});
    EXPECT_EQ(failures.writes->back(), "receive error: (gone)\n");
}
