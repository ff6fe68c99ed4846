// A host of another runtime with no Qt application, for the tests: it loads
// each URL of its command line through the C interface, twice (as an image,
// then as a file), each time from a new thread of its own, and prints one
// line a load:
//
//     image <width>x<height> <thread>
//     file <file URL> <thread>
//     error <domain> <code> <thread>
//
// where <thread> tells where the callback ran: "caller" (the thread that
// started the load), "main", or "other". Exits 0 once every load has
// released its context and the library let the process end; 1 when a load
// took longer than 20 s. Usage: QVXImageResourceLoaderHost LIBRARY URL...
#include "ImageDownloader/runtime/QVXImageResourceLoader.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <dlfcn.h>

namespace {

void* g_library = nullptr;
std::thread::id g_mainThread;

template<typename Function>
Function* symbol(const char* name)
{
    auto* found = reinterpret_cast<Function*>(dlsym(g_library, name));
    if (!found) {
        std::fprintf(stderr, "missing %s\n", name);
        std::exit(2);
    }
    return found;
}

#define FN(name) symbol<decltype(name)>(#name)

struct Load {
    std::thread::id caller;
    std::mutex mutex;
    std::condition_variable released;
    std::string line; // guarded by mutex
    bool done = false; // guarded by mutex

    std::string thread() const
    {
        auto current = std::this_thread::get_id();
        return current == caller ? "caller" : current == g_mainThread ? "main" : "other";
    }
    void record(std::string text)
    {
        std::lock_guard lock(mutex);
        line = std::move(text) + " " + thread();
    }
};

void onImage(void* context, QVXImage* image)
{
    static_cast<Load*>(context)->record("image " + std::to_string(FN(QVXImagePixelWidth)(image)) + "x"
        + std::to_string(FN(QVXImagePixelHeight)(image)));
}

void onFile(void* context, const char* url)
{
    static_cast<Load*>(context)->record(std::string("file ") + url);
}

void onError(void* context, const QVXError* error)
{
    static_cast<Load*>(context)->record(
        std::string("error ") + FN(QVXErrorDomain)(error) + " " + std::to_string(FN(QVXErrorCode)(error)));
}

void onRelease(void* context)
{
    auto* load = static_cast<Load*>(context);
    std::lock_guard lock(load->mutex);
    load->done = true;
    load->released.notify_all();
}

bool run(const char* url, bool asFile)
{
    Load load;
    std::thread([&] {
        load.caller = std::this_thread::get_id();
        auto* request = FN(QVXImageLoadingRequestCreate)(url, nullptr, 0, 0, nullptr);
        if (asFile)
            FN(QVXImageResourceLoaderRetrieveImageURL)(request, onFile, onError, &load, onRelease);
        else
            FN(QVXImageResourceLoaderDownloadImage)(request, onImage, onError, &load, onRelease);
        FN(QVXImageLoadingRequestRelease)(request);
    }).join();
    std::unique_lock lock(load.mutex);
    if (!load.released.wait_for(lock, std::chrono::seconds(20), [&] { return load.done; }))
        return false;
    std::printf("%s\n", load.line.c_str());
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: QVXImageResourceLoaderHost LIBRARY URL...\n");
        return 2;
    }
    g_mainThread = std::this_thread::get_id();
    g_library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!g_library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        for (bool asFile : { false, true }) {
            if (!run(argv[i], asFile))
                return 1;
        }
    }
    return 0;
}
