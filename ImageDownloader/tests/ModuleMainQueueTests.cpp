#include "ImageDownloader/ModuleMainQueue.h"

#include "ImageDownloader/ImageDownloaderError.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <system_error>

using namespace ImageDownloader;

// Regression: the module's own queue, made by the first load in a host
// without a Qt application, could not start its thread: the
// std::system_error went out through the C interface's noexcept functions
// and ended the process.
TEST(ModuleMainQueue, AQueueWhoseThreadCannotStartFailsAsADownloadThatCouldNotStart)
{
    try {
        detail::makeThreadMainQueue([](const char*, std::function<void()>) -> std::thread {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        });
        FAIL() << "made a queue without a thread";
    } catch (const ImageDownloaderError& error) {
        EXPECT_EQ(error.errorCode(), 2003);
        EXPECT_NE(error.sessionError().find("the download could not start: no queue thread"), std::string::npos)
            << error.sessionError();
    }

    std::string named;
    auto queue = detail::makeThreadMainQueue([&](const char* name, std::function<void()> body) {
        named = name;
        return detail::startSystemThread(name, std::move(body));
    });
    std::promise<bool> ran;
    queue->async([&] { ran.set_value(queue->isMainThread()); });
    EXPECT_TRUE(ran.get_future().get()) << "a block ran off the queue's thread";
    EXPECT_EQ(named, "image-queue");
}
