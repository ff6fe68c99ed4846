#include "bench/support/BenchmarkFolders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "benchmark: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

} // namespace

BenchmarkFolders*& BenchmarkFolders::current()
{
    static BenchmarkFolders* folders = nullptr;
    return folders;
}

void BenchmarkFolders::enter()
{
    // A function's static, so that it goes after the statics made later
    // (a desktop session that stops its processes, say), which may still
    // write into the folders.
    static BenchmarkFolders folders;
    current() = &folders;
}

bool BenchmarkFolders::isEntered()
{
    return current() != nullptr;
}

const std::filesystem::path& BenchmarkFolders::root()
{
    static const std::filesystem::path none;
    return current() ? current()->m_root : none;
}

BenchmarkFolders::BenchmarkFolders()
    : m_owner(::getpid())
{
    const char* base = std::getenv("TMPDIR");
    // Short: service sockets live a few levels below it, and a socket's path
    // holds at most 107 bytes.
    std::string pattern = std::string(base && *base == '/' ? base : "/tmp") + "/brivel-bench-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        fail("cannot make a folder of its own from " + pattern);
    m_root = pattern;

    struct Folder {
        const char* variable; // none: only a parent of others
        const char* path;
    };
    // Parents before their children; the runtime folder private, as the
    // socket directories below it must be.
    static constexpr Folder kFolders[] = {
        { "HOME", "home" },
        { "XDG_CONFIG_HOME", "home/.config" },
        { nullptr, "home/.local" },
        { "XDG_DATA_HOME", "home/.local/share" },
        { "XDG_STATE_HOME", "home/.local/state" },
        { "XDG_CACHE_HOME", "home/.cache" },
        { "XDG_RUNTIME_DIR", "run" },
        { "TMPDIR", "tmp" },
    };
    for (const auto& folder : kFolders) {
        const auto path = m_root / folder.path;
        if (::mkdir(path.c_str(), 0700) != 0)
            fail("cannot make " + path.string());
        if (folder.variable)
            ::setenv(folder.variable, path.c_str(), 1);
    }
}

BenchmarkFolders::~BenchmarkFolders()
{
    current() = nullptr;
    if (::getpid() != m_owner)
        return;
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}
