#pragma once

// LockedJSONFile: a JSON object kept in a file that several processes of the
// store read and write, such as the shared defaults and the analytics store.
//
// Writers take an exclusive flock on "<file>.lock" beside the file, read what
// is there, change it and replace the file atomically (a temporary file in the
// same folder, flushed to disk, then renamed over the old one). Two writers in
// two processes therefore never lose each other's updates, and a reader, which
// takes no lock, always sees a whole file, old or new.
//
// A file that holds no JSON object (truncated, edited by hand, too large) is
// read as an empty object, with one warning on the module logger per damaged
// file. A writer that meets such a file keeps it aside as "<file>.corrupt"
// (replacing an older one) before writing its own, so nothing is lost
// silently. A file that exists but cannot be read (permissions, I/O errors) is
// never replaced: update() fails and leaves it as it is.
//
// Safe to use from several threads; every call opens the file anew, so values
// are shared with other processes at once.
//
//     LockedJSONFile file(BrivelInterface::storeConfigDirectory() / "shared-defaults.json");
//     file.update([](boost::json::object& values) { values["launches"] = 1; });
//     bool seen = file.read().contains("launches");

#include <boost/json/object.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>

namespace BrivelInterface {

class LockedJSONFile {
public:
    // Files larger than this are taken as damaged rather than read whole.
    static constexpr std::uintmax_t kDefaultMaximumSize = 8 * 1024 * 1024;

    explicit LockedJSONFile(std::filesystem::path path, std::uintmax_t maximumSize = kDefaultMaximumSize);

    const std::filesystem::path& path() const { return m_path; }

    // The object in the file; empty when the file is missing, damaged or
    // unreadable (the last two with a warning). Never throws for the file's
    // contents.
    boost::json::object read() const;

    // Under the lock: reads the object (empty when missing or damaged, the
    // damaged file kept aside), lets `change` edit it, and writes it back
    // atomically, creating the folder (0700) when needed. The lock is held
    // while `change` runs, so it must be short and must not touch this file.
    // Throws platform::foundation::Error (POSIX domain, errno code) when the
    // existing file cannot be read or the new one cannot be written; the file
    // is then as it was. An exception from `change` leaves the file untouched
    // and propagates.
    void update(const std::function<void(boost::json::object&)>& change) const;

private:
    std::filesystem::path m_path;
    std::uintmax_t m_maximumSize;
};

} // namespace BrivelInterface
