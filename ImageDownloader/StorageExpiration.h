#pragma once

// StorageExpiration: how long a cached image stays valid after it is
// stored: never expiring, for a number of seconds, or already expired (the
// image is not kept at all).

#include <chrono>

namespace ImageDownloader {

struct StorageExpiration {
    enum class Kind { never, seconds, expired };
    Kind kind = Kind::never;
    std::chrono::nanoseconds interval {};

    static StorageExpiration never() { return { Kind::never, {} }; }
    static StorageExpiration seconds(double value)
    {
        return { Kind::seconds, std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(value)) };
    }
    static StorageExpiration expired() { return { Kind::expired, {} }; }
    bool operator==(const StorageExpiration&) const = default;
};

} // namespace ImageDownloader
