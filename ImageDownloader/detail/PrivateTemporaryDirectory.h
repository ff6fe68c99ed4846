#pragma once

// The process's private temporary directory: made at first use under
// $TMPDIR (else /tmp) with a random name and mode 0700, made anew if it
// has gone, and removed with its contents at normal exit. Files are written
// to a new name created exclusively (no link followed), then renamed over
// the final name.

#include <QByteArray>

#include <filesystem>
#include <mutex>
#include <string>

namespace ImageDownloader::detail {

class PrivateTemporaryDirectory {
public:
    static PrivateTemporaryDirectory& shared();
    PrivateTemporaryDirectory() = default;
    ~PrivateTemporaryDirectory();

    // The directory, made when missing; throws `platform::foundation::Error`.
    std::filesystem::path path();
    // Writes `data` as `name` inside the directory, replacing a file of that
    // name; returns its path. Throws `platform::foundation::Error`.
    std::filesystem::path write(const std::string& name, const QByteArray& data);

private:
    std::filesystem::path pathLocked();

    std::mutex m_mutex;
    std::filesystem::path m_path; // guarded by m_mutex
};

} // namespace ImageDownloader::detail
