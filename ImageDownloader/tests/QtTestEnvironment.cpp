#include "QtTestEnvironment.h"

#include "ImageDownloader/ModuleMainQueue.h"

#include "platform/dispatch/qt/QtMainQueue.h"

#include <QApplication>
#include <QBuffer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

namespace ImageDownloaderTests {

namespace {

// One application and one real main queue for the whole test program;
// cache folders and temporary files go to a private temporary home.
class QtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "ImageDownloaderTests";
        static char* argv[] = { name, nullptr };
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base == '/' ? base : "/tmp") + "/ImageDownloaderTests.XXXXXX";
        m_home = ::mkdtemp(pattern.data());
        ::setenv("XDG_CACHE_HOME", (m_home / "cache").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_home / "data").c_str(), 1);
        ::setenv("TMPDIR", (m_home / "tmp").c_str(), 1);
        std::filesystem::create_directory(m_home / "tmp");
        m_application = new QApplication(argc, argv);
        m_queue = new platform::dispatch::QtMainQueue();
        ImageDownloader::setMainQueue(m_queue);
    }
    void TearDown() override
    {
        // Gone before exit, while Qt's global state is whole: its destructor
        // stops the shared manager's threads, which use that state.
        delete std::exchange(m_application, nullptr);
        std::error_code error;
        std::filesystem::remove_all(m_home, error);
    }

private:
    std::filesystem::path m_home;
    QApplication* m_application = nullptr;
    // Kept until exit: the shared caches may still post to it.
    platform::dispatch::QtMainQueue* m_queue = nullptr;
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline)
{
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TemporaryFolder::TemporaryFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "ImageDownloaderTest.XXXXXX").string();
    m_path = ::mkdtemp(pattern.data());
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
}

QByteArray encode(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage solidImage(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

} // namespace ImageDownloaderTests
