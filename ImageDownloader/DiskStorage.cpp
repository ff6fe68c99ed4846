/*
 * Keeps each entry as a file named by the SHA-256 hex of its key, holding a 12-byte header and
 * then the payload. A store writes a uniquely named temporary file, then renames it over the
 * target under the mutex and updates the running total. A read checks the header and length before
 * returning the payload, and touches the file's time, which the trim uses as its last use. The
 * total is counted at construction, kept up by store and remove, and recounted by each trim.
 */
#include "ImageDownloader/DiskStorage.h"

#include "platform/foundation/Error.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ImageDownloader {

namespace {

constexpr char kMagic[4] = { 'B', 'R', 'I', 'C' };
// Example: a 300-byte payload gives length bytes 2C 01 00 00 00 00 00 00 after the magic, and a
// 312-byte file.
constexpr std::size_t kHeaderSize = 12; // magic + 64-bit little-endian payload length

[[noreturn]] void throwPOSIX(const std::string& what, int error)
{
    throw platform::foundation::Error("NSPOSIXErrorDomain", error,
        { { std::string(platform::foundation::NSLocalizedDescriptionKey), what + ": " + std::strerror(error) } });
}

// Twelve characters, each one of the ten digits and 26 lowercase letters, from a generator seeded
// once per thread.
std::string randomSuffix()
{
    thread_local std::mt19937_64 generator { std::random_device {}() };
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix(12, '0');
    for (auto& c : suffix)
        c = digits[generator() % 36];
    return suffix;
}

} // namespace

fs::path userCacheDirectory()
{
    // XDG_CACHE_HOME counts only when it is an absolute path. An empty or relative value falls
    // through to HOME, and with neither set the system temporary directory is used.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/')
        return xdg;
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".cache";
    return fs::temp_directory_path();
}

std::unique_ptr<DiskStorage> DiskStorage::create(DiskStorageConfig config)
{
    fs::path parent = config.directory ? *config.directory : userCacheDirectory() / "brivel";
    fs::path directory = parent / ("ImageDownloader.ImageCache." + config.name);
    std::error_code error;
    fs::create_directories(directory, error);
    if (error)
        throwPOSIX("cannot create " + directory.string(), error.value());
    ::chmod(directory.c_str(), 0700);
    return std::unique_ptr<DiskStorage>(new DiskStorage(std::move(config), std::move(directory)));
}

DiskStorage::DiskStorage(DiskStorageConfig config, fs::path directory)
    : m_config(std::move(config))
    , m_directory(std::move(directory))
{
    std::error_code error;
    // Sums the regular files already present, leftover temporaries included; an unreadable
    // directory leaves the total at zero.
    for (const auto& entry : fs::directory_iterator(m_directory, error)) {
        std::error_code sizeError;
        if (entry.is_regular_file(sizeError))
            m_totalSize += entry.file_size(sizeError);
    }
}

fs::path DiskStorage::cacheFileURL(const std::string& key) const
{
    // 64 hex characters, so any key, whatever its characters or length, maps to a plain file name.
    auto digest = QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha256).toHex();
    return m_directory / digest.toStdString();
}

void DiskStorage::store(const std::string& key, const QByteArray& data)
{
    auto target = cacheFileURL(key);
    auto temporary = target;
    temporary += ".tmp-" + randomSuffix();

    // O_EXCL fails rather than open an existing file, and O_NOFOLLOW refuses a symbolic link at
    // that path; the file is created for its owner only.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throwPOSIX("cannot create " + temporary.string(), errno);
    unsigned char header[kHeaderSize];
    std::memcpy(header, kMagic, 4);
    auto length = static_cast<std::uint64_t>(data.size());
    for (int i = 0; i < 8; ++i)
        header[4 + i] = static_cast<unsigned char>(length >> (8 * i));
    auto writeAll = [fd](const char* bytes, std::size_t size) {
        while (size > 0) {
            auto written = ::write(fd, bytes, size);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            bytes += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    };
    bool ok = writeAll(reinterpret_cast<const char*>(header), kHeaderSize) && writeAll(data.constData(), data.size());
    int writeError = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(temporary.c_str());
        throwPOSIX("cannot write " + temporary.string(), writeError);
    }

    // The write above runs outside the lock. Reading the replaced entry's size and renaming happen
    // together here, so two stores of one key cannot subtract the same size.
    std::lock_guard lock(m_mutex);
    std::error_code error;
    // A missing target sets the error, so nothing is subtracted for a new entry.
    auto previous = fs::file_size(target, error);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int renameError = errno;
        ::unlink(temporary.c_str());
        throwPOSIX("cannot rename into " + target.string(), renameError);
    }
    if (!error)
        m_totalSize -= std::min(m_totalSize, previous);
    m_totalSize += kHeaderSize + length;
    // Example: with a 150 MiB limit, a store taking the total to 151 MiB trims the directory down
    // to at most 75 MiB.
    if (m_totalSize > m_config.sizeLimit)
        trimLocked();
}

void DiskStorage::trimLocked()
{
    struct File {
        fs::path path;
        fs::file_time_type used;
        std::uintmax_t size;
    };
    std::vector<File> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(m_directory, error)) {
        std::error_code e;
        if (!entry.is_regular_file(e) || entry.path().filename().string().find(".tmp-") != std::string::npos)
            continue;
        files.push_back({ entry.path(), entry.last_write_time(e), entry.file_size(e) });
    }
    // Oldest modification time first; each hit in value refreshes that time, so the least recently
    // read or written go first.
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.used < b.used; });
    std::uint64_t total = 0;
    for (const auto& file : files)
        total += file.size;
    for (const auto& file : files) {
        // Stops at half the limit, so later stores have room before another trim; a file that
        // cannot be removed stays counted.
        if (total <= m_config.sizeLimit / 2)
            break;
        std::error_code e;
        if (fs::remove(file.path, e))
            total -= file.size;
    }
    m_totalSize = total;
}

std::optional<QByteArray> DiskStorage::value(const std::string& key)
{
    auto path = cacheFileURL(key);
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    // Anything but a regular file at least a header long is a miss; an empty payload still needs
    // the 12 header bytes.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < static_cast<off_t>(kHeaderSize)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray contents(static_cast<qsizetype>(status.st_size), Qt::Uninitialized);
    std::size_t done = 0;
    // Reads until the size seen by fstat is filled; an early end of file or a read error leaves
    // done short, which makes a miss.
    while (done < static_cast<std::size_t>(contents.size())) {
        auto got = ::read(fd, contents.data() + done, contents.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (done != static_cast<std::size_t>(contents.size()) || std::memcmp(contents.constData(), kMagic, 4) != 0)
        return std::nullopt;
    std::uint64_t length = 0;
    for (int i = 0; i < 8; ++i)
        length |= static_cast<std::uint64_t>(static_cast<unsigned char>(contents[4 + i])) << (8 * i);
    // The recorded length must equal the bytes after the header, so a file cut short or extended
    // from outside is rejected.
    if (length != done - kHeaderSize)
        return std::nullopt;
    // Marks the entry as recently used for the trim.
    ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
    return contents.mid(kHeaderSize);
}

bool DiskStorage::isCached(const std::string& key)
{
    std::error_code error;
    // Only checks that a regular file exists, without validating it, so this can be true where
    // value gives nothing.
    return fs::is_regular_file(cacheFileURL(key), error);
}

void DiskStorage::remove(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    auto path = cacheFileURL(key);
    std::error_code error;
    auto size = fs::file_size(path, error);
    // The total drops only when the size was read and the file removed; min keeps the unsigned
    // total from wrapping.
    if (fs::remove(path, error) && !error)
        m_totalSize -= std::min<std::uint64_t>(m_totalSize, size);
}

void DiskStorage::removeAll()
{
    std::lock_guard lock(m_mutex);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(m_directory, error)) {
        std::error_code e;
        fs::remove(entry.path(), e);
    }
    m_totalSize = 0;
}

std::uint64_t DiskStorage::totalSize() const
{
    std::lock_guard lock(m_mutex);
    return m_totalSize;
}

} // namespace ImageDownloader
