/*
 * Checks that a NetworkSession whose thread factory throws fails that one download and still
 * starts the next, against a loopback server that answers every path with "bytes". The factory
 * throws only on its first call and starts a real thread after that. Outcomes from the operation's
 * own callback and from the session's completion go into one mutex-guarded vector. The first
 * download must have reported its error by the time `download()` returns, with error code 2003.
 * The second must reach the server and deliver the body.
 */
#include "ImageDownloader/detail/NetworkSession.h"

#include "ImageDownloader/ImageDownloaderError.h"

#include "LoopbackHTTPServer.h"
#include "QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <system_error>

using namespace ImageDownloader;
using namespace ImageDownloaderTests;
using detail::NetworkSession;

// Regression: a network thread that could not be made threw out of the
// processing thread that started the download, which ended the process.
TEST(NetworkSession, ADownloadWhoseThreadCannotStartFailsSayingSoAndTheNextOneTriesAgain)
{
    LoopbackHTTPServer server([](const std::string&) { return HTTPResponse { 200, {}, "bytes" }; });
    std::atomic<int> attempts { 0 };
    NetworkSession session({ .maxBodyBytes = 1 << 20,
                               .stallTimeout = std::chrono::seconds(30),
                               .timeLimit = std::chrono::seconds(60),
                               .maximumRedirects = 3,
                               .maxBytesInFlight = 4 << 20 },
        [&](const char* name, std::function<void()> body) {
            // The post-increment compares the old value, so only the first call throws; every
            // later call starts a thread.
            if (attempts++ == 0)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return detail::startSystemThread(name, std::move(body));
        });

    std::mutex mutex;
    std::vector<std::variant<QByteArray, RetrieveError>> outcomes; // guarded by mutex
    auto download = [&] {
        auto operation = std::make_shared<detail::RetrieveOperation>(
            QUrl(QString::fromStdString(server.url("/icon"))), server.url("/icon"),
            ParsedLoadOptions({ Option::CallbackQueue { CallbackQueueKind::untouched } }),
            [&](RetrieveResult result) {
                std::lock_guard lock(mutex);
                // This callback takes the outcome as an error, so anything it records is a failure
                // reported through the operation rather than through the session's completion.
                outcomes.push_back(std::get<RetrieveError>(result));
            });
        session.start(operation, [&](std::variant<NetworkSession::Body, RetrieveError> outcome) {
            std::lock_guard lock(mutex);
            if (auto* body = std::get_if<NetworkSession::Body>(&outcome))
                outcomes.push_back(body->data);
            else
                outcomes.push_back(std::get<RetrieveError>(outcome));
        });
    };
    // Nothing waits here, so the failure must already be in `outcomes` when `start` returns;
    // asserting the size first keeps `outcomes[0]` in range.
    download();
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(outcomes.size(), 1u);
        auto* error = std::get_if<RetrieveError>(&outcomes[0]);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->reason, RetrieveError::Reason::urlSessionError);
        EXPECT_NE(error->message.find("the download could not start: no network thread"), std::string::npos)
            << error->message;
        EXPECT_EQ(ImageDownloaderError::fromPackageError(*error).errorCode(), 2003);
    }
    download();
    // The second download runs on a network thread, so this waits until two outcomes are recorded,
    // reading the vector under the same mutex the callbacks use.
    ASSERT_TRUE(runUntil([&] {
        std::lock_guard lock(mutex);
        return outcomes.size() == 2;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::get<QByteArray>(outcomes[1]), QByteArray("bytes"));
}
