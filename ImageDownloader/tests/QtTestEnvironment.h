#pragma once

// The Qt application of the test program and helpers to run its loop under
// a bounded deadline.

#include "platform/dispatch/manual/ManualMainQueue.h"

#include <QByteArray>
#include <QColor>
#include <QImage>

#include <chrono>
#include <filesystem>
#include <functional>

namespace ImageDownloaderTests {

// Runs Qt events and the main queue until `done` or the deadline; returns `done()`.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(20));

// A fresh folder under the test's temporary directory, removed by its destructor.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

QByteArray encode(const QImage& image, const char* format);
QImage solidImage(int width, int height, QColor color);

} // namespace ImageDownloaderTests
