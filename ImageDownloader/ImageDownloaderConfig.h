#pragma once

// ImageDownloaderConfig: the optional configuration step of a host
// application, run once at start-up before the first load. `setup()`
// replaces `sharedImageCache` by a cache of 50 MiB in memory (images expire
// 300 s after they are stored; cleaned every 60 s) and 150 MiB on disk in
// the user's data directory ($XDG_DATA_HOME, else ~/.local/share) under
// "Brivel/Default/BrivelIcons". When the disk storage cannot be made,
// nothing changes and nothing is reported.
//
// Not to run while loads are being started.

#include "ImageDownloader/DiskStorage.h"
#include "ImageDownloader/MemoryStorage.h"

#include <filesystem>
#include <optional>

namespace ImageDownloader {

struct ImageDownloaderConfig {
    static void setup();

    // What `setup()` uses, for tests and for hosts that log their settings.
    static MemoryStorageConfig memoryStorageConfig();
    static DiskStorageConfig diskStorageConfig();
    // The user's data directory + Brivel/Default/BrivelIcons; nothing when
    // the user has no data directory.
    static std::optional<std::filesystem::path> iconDirectory();
};

} // namespace ImageDownloader
