/* The image module's C interface used from plain C, as a runtime without
 * a Qt application uses it: this program links the interface's library
 * alone and never makes an application. Two threads each fetch a PNG, a
 * JPEG and a GIF from a loopback HTTP server as files, twice (the second
 * round comes from the caches, without a request); every file must hold
 * the served bytes, named with the extension of their format, in the
 * process's temporary directory. Then a chain of loads of a cached image,
 * each started from the callback of the one before, on the library's own
 * thread, with the caller's lock held around every start: no callback may
 * run before its start has returned. Exits 0 when every check held and the
 * library let the process end. */
#define _GNU_SOURCE

#include "ImageDownloader/runtime/QVXImageResourceLoader.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* Encoded by Qt: 6 x 3 pixels, red as PNG, blue as JPEG. */
static const unsigned char kPNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x03, 0x08, 0x02, 0x00, 0x00, 0x00, 0x3f, 0x63, 0xe9,
    0xac, 0x00, 0x00, 0x00, 0x09, 0x70, 0x48, 0x59, 0x73, 0x00, 0x00, 0x0f, 0x61, 0x00, 0x00, 0x0f,
    0x61, 0x01, 0xa8, 0x3f, 0xa7, 0x69, 0x00, 0x00, 0x00, 0x12, 0x49, 0x44, 0x41, 0x54, 0x08, 0x99,
    0x63, 0xfc, 0xcf, 0x80, 0x0e, 0x98, 0x30, 0x44, 0xb0, 0x09, 0x01, 0x00, 0x38, 0xac, 0x01, 0x05,
    0x5a, 0xd6, 0x71, 0x64, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};
static const unsigned char kJPEG[] = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x01, 0x00, 0x64,
    0x00, 0x64, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x03, 0x02, 0x02, 0x03, 0x02, 0x02, 0x03,
    0x03, 0x03, 0x03, 0x04, 0x03, 0x03, 0x04, 0x05, 0x08, 0x05, 0x05, 0x04, 0x04, 0x05, 0x0a, 0x07,
    0x07, 0x06, 0x08, 0x0c, 0x0a, 0x0c, 0x0c, 0x0b, 0x0a, 0x0b, 0x0b, 0x0d, 0x0e, 0x12, 0x10, 0x0d,
    0x0e, 0x11, 0x0e, 0x0b, 0x0b, 0x10, 0x16, 0x10, 0x11, 0x13, 0x14, 0x15, 0x15, 0x15, 0x0c, 0x0f,
    0x17, 0x18, 0x16, 0x14, 0x18, 0x12, 0x14, 0x15, 0x14, 0xff, 0xdb, 0x00, 0x43, 0x01, 0x03, 0x04,
    0x04, 0x05, 0x04, 0x05, 0x09, 0x05, 0x05, 0x09, 0x14, 0x0d, 0x0b, 0x0d, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0xff, 0xc0,
    0x00, 0x11, 0x08, 0x00, 0x03, 0x00, 0x06, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11,
    0x01, 0xff, 0xc4, 0x00, 0x1f, 0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
    0x0a, 0x0b, 0xff, 0xc4, 0x00, 0xb5, 0x10, 0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05,
    0x05, 0x04, 0x04, 0x00, 0x00, 0x01, 0x7d, 0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21,
    0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23,
    0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17,
    0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a,
    0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a,
    0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7,
    0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5,
    0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xff, 0xc4, 0x00, 0x1f, 0x01, 0x00, 0x03,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
    0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0xff, 0xc4, 0x00, 0xb5, 0x11, 0x00,
    0x02, 0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05, 0x04, 0x04, 0x00, 0x01, 0x02, 0x77, 0x00,
    0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
    0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15,
    0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27,
    0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88,
    0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6,
    0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4,
    0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9,
    0xfa, 0xff, 0xda, 0x00, 0x0c, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00, 0xfc,
    0xf7, 0xa2, 0x8a, 0x2b, 0xfd, 0x53, 0x3e, 0x1c, 0xff, 0xd9,
};

/* 1 x 1 pixel. */
static const unsigned char kGIF[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xff, 0xff, 0xff,
    0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b,
};

/* One served resource: the request path, the bytes answered for it and the extension the library's
   file must carry. "/photo.jpg" expects ".jpeg", so the expected extension cannot be copied from
   the path. */
struct Source {
    const char* path;
    const unsigned char* bytes;
    size_t length;
    const char* extension;
};

static const struct Source kSources[] = {
    { "/icon.png", kPNG, sizeof kPNG, ".png" },
    { "/photo.jpg", kJPEG, sizeof kJPEG, ".jpeg" },
    { "/anim.gif", kGIF, sizeof kGIF, ".gif" },
};
/* With three sources and two threads, each round makes six loads, two of each source. */
enum { kSourceCount = sizeof kSources / sizeof kSources[0], kThreads = 2, kLoads = kSourceCount * kThreads };

/* Only main's thread runs CHECK, through runRound and runChain, so a plain int is enough. */
static int g_failures = 0;

/* Prints file, line and condition, then a printf-style message, and counts the failure without
   stopping, so one run reports every failing check. The do/while(0) lets it stand as one
   statement, as after the `else` in runRound. */
#define CHECK(condition, ...)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #condition);                              \
            fprintf(stderr, __VA_ARGS__);                                                                              \
            fputc('\n', stderr);                                                                                       \
            ++g_failures;                                                                                              \
        }                                                                                                              \
    } while (0)

/* The loopback server: one thread, one response a connection. */
struct Server {
    int listener;
    unsigned short port;
    pthread_t thread;
    /* `stopping` is set by stopServer and polled by serve about every 20 ms. `requests` counts
       each answered connection, 404s included, and main compares it across phases. */
    atomic_int stopping;
    atomic_int requests;
};

/* Retries on EINTR and gives up silently on any other error or on a zero-byte send. MSG_NOSIGNAL
   keeps a closed peer from raising SIGPIPE, which would end the process. */
static void sendAll(int fd, const void* data, size_t length)
{
    const char* bytes = data;
    while (length > 0) {
        ssize_t sent = send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return;
        bytes += sent;
        length -= (size_t)sent;
    }
}

/* Reads until the blank line ending the headers, a full buffer, the peer closing, or 200 rounds of
   at most 20 ms (about 4 s). It then answers the matching source, or a 404 with an empty body when
   none matches. */
static void answer(struct Server* server, int fd)
{
    char request[4096];
    size_t length = 0;
    request[0] = '\0';
    /* `length + 1 < sizeof request` keeps one byte free for the terminator, so strstr always scans
       a terminated string. */
    for (int waited = 0; !strstr(request, "\r\n\r\n") && length + 1 < sizeof request && waited < 200; ++waited) {
        struct pollfd entry = { fd, POLLIN, 0 };
        if (poll(&entry, 1, 20) <= 0)
            continue;
        ssize_t got = recv(fd, request + length, sizeof request - 1 - length, 0);
        if (got <= 0)
            break;
        length += (size_t)got;
        request[length] = '\0';
    }
    const struct Source* source = NULL;
    /* Only an exact "GET <path> HTTP/" prefix matches, so a query string or another method gets a
       404. */
    for (int i = 0; i < kSourceCount; ++i) {
        char line[256];
        snprintf(line, sizeof line, "GET %s HTTP/", kSources[i].path);
        if (strncmp(request, line, strlen(line)) == 0)
            source = &kSources[i];
    }
    /* Counted before answering and whether or not the path matched. */
    atomic_fetch_add(&server->requests, 1);
    char head[256];
    snprintf(head, sizeof head, "HTTP/1.1 %s\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n",
        source ? "200 OK" : "404 Not Found", source ? source->length : 0);
    sendAll(fd, head, strlen(head));
    if (source)
        sendAll(fd, source->bytes, source->length);
    /* Shutting down the write side before close sends the end of stream right after the body. */
    shutdown(fd, SHUT_WR);
    close(fd);
}

/* Accepts and answers one connection at a time on this one thread, so requests are served one
   after another. */
static void* serve(void* context)
{
    struct Server* server = context;
    while (!atomic_load(&server->stopping)) {
        struct pollfd entry = { server->listener, POLLIN, 0 };
        if (poll(&entry, 1, 20) <= 0)
            continue;
        /* A failed accept is ignored and the loop polls again. */
        int fd = accept4(server->listener, NULL, NULL, SOCK_CLOEXEC);
        if (fd >= 0)
            answer(server, fd);
    }
    return NULL;
}

/* The zeroed address leaves port 0, so the kernel picks a free port and getsockname reads it back.
   Returns -1 when setup fails, otherwise pthread_create's result (0 on success). */
static int startServer(struct Server* server)
{
    memset(server, 0, sizeof *server);
    server->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = { 0 };
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (server->listener < 0 || bind(server->listener, (struct sockaddr*)&address, sizeof address) != 0
        || listen(server->listener, 64) != 0 || getsockname(server->listener, (struct sockaddr*)&address, &size) != 0)
        return -1;
    server->port = ntohs(address.sin_port);
    return pthread_create(&server->thread, NULL, serve, server);
}

static void stopServer(struct Server* server)
{
    atomic_store(&server->stopping, 1);
    /* Joining before closing means serve never polls a descriptor that has been closed. */
    pthread_join(server->thread, NULL);
    close(server->listener);
}

/* One load and what its callbacks saw; guarded by g_mutex. */
struct Load {
    const struct Source* source;
    /* A strdup copy owned by the Load and freed at the end of runRound. `calls` counts onFile and
       onError together, and every load must end with exactly one call and one release. */
    char* fileURL;
    long long errorCode;
    int calls;
    int releases;
};

/* One condition serves both waits, the round's releases and the chain's end; each waiter rechecks
   its own predicate. */
static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_released = PTHREAD_COND_INITIALIZER;

static void onFile(void* context, const char* fileURL)
{
    struct Load* load = context;
    pthread_mutex_lock(&g_mutex);
    /* Frees any earlier copy so a second call would not leak, then keeps its own copy rather than
       the library's pointer. */
    free(load->fileURL);
    load->fileURL = strdup(fileURL);
    ++load->calls;
    pthread_mutex_unlock(&g_mutex);
}

static void onError(void* context, const QVXError* error)
{
    struct Load* load = context;
    pthread_mutex_lock(&g_mutex);
    load->errorCode = (long long)QVXErrorCode(error);
    ++load->calls;
    pthread_mutex_unlock(&g_mutex);
}

static void onRelease(void* context)
{
    struct Load* load = context;
    pthread_mutex_lock(&g_mutex);
    ++load->releases;
    /* Broadcast under g_mutex, so runRound cannot test allReleased and then miss this wakeup. */
    pthread_cond_broadcast(&g_released);
    pthread_mutex_unlock(&g_mutex);
}

/* One thread's slice of the loads: `count` consecutive entries starting at `loads`. */
struct Starter {
    struct Load* loads;
    int count;
    unsigned short port;
};

static void* startLoads(void* context)
{
    struct Starter* starter = context;
    for (int i = 0; i < starter->count; ++i) {
        struct Load* load = &starter->loads[i];
        char url[256];
        snprintf(url, sizeof url, "http://127.0.0.1:%u%s", (unsigned)starter->port, load->source->path);
        QVXImageLoadingRequest* request = QVXImageLoadingRequestCreate(url, NULL, 0, 0, NULL);
        QVXImageResourceLoaderRetrieveImageURL(request, onFile, onError, load, onRelease);
        /* The request is released as soon as the retrieval has started; the load's end is seen
           only through the callbacks. */
        QVXImageLoadingRequestRelease(request);
    }
    return NULL;
}

/* Callers hold g_mutex, since the callbacks write `releases` under it. */
static int allReleased(const struct Load* loads)
{
    for (int i = 0; i < kLoads; ++i) {
        if (loads[i].releases == 0)
            return 0;
    }
    return 1;
}

/* Whether the file at `path` holds exactly `length` bytes equal to `bytes`. */
static int holds(const char* path, const unsigned char* bytes, size_t length)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return 0;
    unsigned char buffer[4096];
    /* A single read of up to 4096 bytes must return exactly `length` bytes; for a source shorter
       than the buffer, any extra byte in the file changes `got` and fails. */
    size_t got = fread(buffer, 1, sizeof buffer, file);
    fclose(file);
    return got == length && memcmp(buffer, bytes, length) == 0;
}

/* Loads every source from each of two threads; checks the files; returns
 * the file URL of each source in `urls` (owned by the caller). */
static void runRound(const char* round, unsigned short port, const char* temporaryDirectory, char* urls[kSourceCount])
{
    /* On this stack frame and handed to the library as callback context, so the function must not
       return normally before every load has been released. */
    struct Load loads[kLoads];
    memset(loads, 0, sizeof loads);
    /* Thread 0 gets png, jpg, gif and thread 1 gets gif, jpg, png; for example loads[3] points at
       kSources[2]. */
    for (int thread = 0; thread < kThreads; ++thread) {
        for (int i = 0; i < kSourceCount; ++i)
            /* The second thread asks in the opposite order. */
            loads[thread * kSourceCount + i].source = &kSources[thread == 0 ? i : kSourceCount - 1 - i];
    }
    pthread_t threads[kThreads];
    struct Starter starters[kThreads];
    /* Each starter is passed by address and outlives its thread because of the join below. */
    for (int thread = 0; thread < kThreads; ++thread) {
        starters[thread] = (struct Starter) { &loads[thread * kSourceCount], kSourceCount, port };
        pthread_create(&threads[thread], NULL, startLoads, &starters[thread]);
    }
    /* Joining only shows that every start has returned; the completions arrive later through the
       callbacks. */
    for (int thread = 0; thread < kThreads; ++thread)
        pthread_join(threads[thread], NULL);

    /* pthread_cond_timedwait takes an absolute time on the condition's default realtime clock, so
       the deadline is now plus 60 s. The loop also absorbs spurious wakeups. */
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 60;
    pthread_mutex_lock(&g_mutex);
    int waited = 0;
    while (!allReleased(loads) && waited != ETIMEDOUT)
        waited = pthread_cond_timedwait(&g_released, &g_mutex, &deadline);
    /* Rechecked because the wait may time out just as the last release lands. */
    int finished = allReleased(loads);
    pthread_mutex_unlock(&g_mutex);
    CHECK(finished, "%s: not every load finished within 60 s", round);
    if (!finished)
        return; /* the library may still call into `loads` */

    for (int i = 0; i < kLoads; ++i) {
        const struct Load* load = &loads[i];
        const struct Source* source = load->source;
        CHECK(load->calls == 1 && load->releases == 1, "%s %s: %d calls, %d releases", round, source->path, load->calls,
            load->releases);
        CHECK(load->fileURL, "%s %s: error %lld", round, source->path, load->errorCode);
        if (!load->fileURL)
            continue;
        const char* path = load->fileURL + strlen("file://");
        CHECK(strncmp(load->fileURL, "file://", 7) == 0, "%s: %s", round, load->fileURL);
        /* `name - 1 - path` is the length of the directory part. For "/t/tmp/7.png" it is 6, which
           must equal strlen of a temporaryDirectory "/t/tmp". */
        const char* name = strrchr(path, '/') + 1;
        CHECK((size_t)(name - 1 - path) == strlen(temporaryDirectory) && strncmp(path, temporaryDirectory, strlen(temporaryDirectory)) == 0,
            "%s %s: %s is not in %s", round, source->path, path, temporaryDirectory);
        /* strchr finds the first dot, so "7.x.png" yields ".x.png" and fails. */
        const char* extension = strchr(name, '.');
        CHECK(extension && strcmp(extension, source->extension) == 0, "%s %s: %s, expected extension %s", round,
            source->path, name, source->extension);
        /* One leading minus is allowed, so "-12.gif" passes as named by a number. */
        const char* digit = name + (name[0] == '-');
        CHECK(isdigit((unsigned char)*digit), "%s: %s is not named by a number", round, name);
        CHECK(holds(path, source->bytes, source->length), "%s %s: %s does not hold the served bytes", round, source->path,
            path);
        /* The pointer difference gives the source's index. `urls` comes from main and is kept
           across rounds, so the first URL recorded for a source must match both the other thread's
           load and every load in the cached round. */
        int index = (int)(source - kSources);
        if (!urls[index])
            urls[index] = strdup(load->fileURL);
        else
            CHECK(strcmp(urls[index], load->fileURL) == 0, "%s %s: %s, before %s", round, source->path, load->fileURL,
                urls[index]);
    }
    /* The Loads' copies are freed; `urls` holds copies of its own. */
    for (int i = 0; i < kLoads; ++i)
        free(loads[i].fileURL);
}

/* The chain: each callback starts the next load while holding `lock`, an
 * error-checking mutex that the callback takes too. Regression: a cached
 * image completed within the start, on the library's thread, so the
 * callback met the lock its own thread held (EDEADLK), and the chain
 * nested until the stack overflowed. */
enum { kChainLength = 3000 };

struct Chain {
    char url[256];
    /* Initialised as error-checking in runChain, so relocking by the thread that holds it returns
       EDEADLK instead of hanging. */
    pthread_mutex_t lock;
    /* Set while `startingThread` is inside a start; the first start comes
     * from another thread than the callbacks, which may run as soon as it
     * has returned. */
    atomic_int starting;
    pthread_t startingThread;
    int left; /* touched by one callback at a time */
    /* Counts callbacks that ran on the starting thread while `starting` was set, that is, before
       their start had returned. */
    atomic_int withinTheirStart;
    atomic_int deadlocks;
    atomic_int failures;
    int finished; /* guarded by g_mutex */
};

/* Declared ahead because startInChain and onChainImage call each other. */
static void startInChain(struct Chain* chain);

/* Takes the caller's lock and drops it at once. If another thread holds it, this blocks until that
   start has unlocked. If this same thread holds it, the error-checking mutex reports EDEADLK,
   which is counted. */
static void lockedForAMoment(struct Chain* chain)
{
    int locked = pthread_mutex_lock(&chain->lock);
    if (locked == EDEADLK)
        atomic_fetch_add(&chain->deadlocks, 1);
    else if (locked == 0)
        pthread_mutex_unlock(&chain->lock);
}

static void finishChain(struct Chain* chain)
{
    /* Set under g_mutex so runChain's check of `finished` and its wait cannot miss it. */
    pthread_mutex_lock(&g_mutex);
    chain->finished = 1;
    pthread_cond_broadcast(&g_released);
    pthread_mutex_unlock(&g_mutex);
}

static void onChainImage(void* context, QVXImage* image)
{
    (void)image;
    struct Chain* chain = context;
    /* Both tests are needed: `starting` alone would count a callback while some other thread was
       mid-start, and the thread test alone would count every callback, since the library's thread
       also starts each next load. */
    if (atomic_load(&chain->starting) && pthread_equal(chain->startingThread, pthread_self()))
        atomic_fetch_add(&chain->withinTheirStart, 1);
    lockedForAMoment(chain);
    /* `left` counts down from 3000; the callback that takes it from 1 to 0 ends the chain, so a
       successful run starts exactly kChainLength loads. */
    if (--chain->left > 0)
        startInChain(chain);
    else
        finishChain(chain);
}

static void onChainError(void* context, const QVXError* error)
{
    (void)error;
    struct Chain* chain = context;
    /* Any failed load ends the whole chain and is counted. */
    atomic_fetch_add(&chain->failures, 1);
    finishChain(chain);
}

static void startInChain(struct Chain* chain)
{
    /* When the lock cannot be taken (EDEADLK if this thread already holds it), the chain stops
       rather than starting another load. */
    if (pthread_mutex_lock(&chain->lock) != 0) {
        atomic_fetch_add(&chain->deadlocks, 1);
        finishChain(chain);
        return;
    }
    /* Written before `starting` is set, so a callback that sees `starting` through the atomic load
       also sees this thread's id. */
    chain->startingThread = pthread_self();
    atomic_store(&chain->starting, 1);
    QVXImageLoadingRequest* request = QVXImageLoadingRequestCreate(chain->url, NULL, 0, 0, NULL);
    /* No release callback is given, since `chain` is static. */
    QVXImageResourceLoaderDownloadImage(request, onChainImage, onChainError, chain, NULL);
    QVXImageLoadingRequestRelease(request);
    /* Cleared before unlocking, so a callback that gets the lock after this start is not taken as
       within it. */
    atomic_store(&chain->starting, 0);
    pthread_mutex_unlock(&chain->lock);
}

static void runChain(unsigned short port)
{
    static struct Chain chain; /* the library may call into it until it has finished */
    /* kSources[0] is "/icon.png", already cached by both rounds, so the chain should make no
       requests; main checks this. */
    snprintf(chain.url, sizeof chain.url, "http://127.0.0.1:%u%s", (unsigned)port, kSources[0].path);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&chain.lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
    chain.left = kChainLength;
    /* Only this first start comes from main's thread; every later one comes from a callback. */
    startInChain(&chain);

    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 60;
    pthread_mutex_lock(&g_mutex);
    int waited = 0;
    while (!chain.finished && waited != ETIMEDOUT)
        waited = pthread_cond_timedwait(&g_released, &g_mutex, &deadline);
    int finished = chain.finished;
    pthread_mutex_unlock(&g_mutex);
    CHECK(finished, "the chain did not finish within 60 s (%d loads left)", chain.left);
    CHECK(atomic_load(&chain.withinTheirStart) == 0, "%d callbacks ran within their start", atomic_load(&chain.withinTheirStart));
    CHECK(atomic_load(&chain.deadlocks) == 0, "%d callbacks met the caller's lock held by their own thread",
        atomic_load(&chain.deadlocks));
    CHECK(atomic_load(&chain.failures) == 0, "a load of the chain failed");
}

/* nftw's callback. With FTW_DEPTH a directory's contents are visited before the directory itself,
   so remove finds it empty. A nonzero return stops the walk. */
static int removeEntry(const char* path, const struct stat* status, int type, struct FTW* where)
{
    (void)status;
    (void)type;
    (void)where;
    return remove(path);
}

int main(void)
{
    /* A folder of this run's own for the temporary files and the icon cache. */
    const char* base = getenv("TMPDIR");
    char folder[4096];
    /* TMPDIR is used only when it is an absolute path, otherwise "/tmp"; mkdtemp replaces the six
       X's. */
    snprintf(folder, sizeof folder, "%s/QVXImageResourceLoaderFromC.XXXXXX", base && base[0] == '/' ? base : "/tmp");
    if (!mkdtemp(folder)) {
        perror("mkdtemp");
        return 2;
    }
    /* Room for a folder of up to 4095 bytes plus "/cache" and its terminator. */
    char temporaryDirectory[4200];
    char cacheDirectory[4200];
    /* Not made here: the library makes a missing temporary directory. */
    snprintf(temporaryDirectory, sizeof temporaryDirectory, "%s/tmp", folder);
    snprintf(cacheDirectory, sizeof cacheDirectory, "%s/cache", folder);
    /* Both are set before the first load, so the file checks in runRound compare against
       temporaryDirectory. */
    setenv("TMPDIR", temporaryDirectory, 1);
    setenv("XDG_CACHE_HOME", cacheDirectory, 1);

    struct Server server;
    if (startServer(&server) != 0) {
        perror("loopback server");
        return 2;
    }
    char* urls[kSourceCount] = { NULL };
    runRound("downloaded", server.port, temporaryDirectory, urls);
    int downloads = atomic_load(&server.requests);
    /* Each source must be fetched at least once, and at most once for each load: two concurrent
       loads of one source may or may not share a request. */
    CHECK(downloads >= kSourceCount && downloads <= kLoads, "%d requests for %d loads", downloads, kLoads);
    runRound("cached", server.port, temporaryDirectory, urls);
    /* The cached round must not add a single request. */
    CHECK(atomic_load(&server.requests) == downloads, "%d requests after the cached round, %d before",
        atomic_load(&server.requests), downloads);
    runChain(server.port);
    CHECK(atomic_load(&server.requests) == downloads, "the chain's loads made requests");
    /* Stopped only after the rounds and the chain have finished. */
    stopServer(&server);
    for (int i = 0; i < kSourceCount; ++i)
        free(urls[i]);
    nftw(folder, removeEntry, 16, FTW_DEPTH | FTW_PHYS);

    if (g_failures)
        fprintf(stderr, "%d checks failed\n", g_failures);
    /* 1 when any check failed, 0 otherwise; setup failures returned 2 earlier. */
    return g_failures ? 1 : 0;
}
