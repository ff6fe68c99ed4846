// A timeline of the program on the real desktop, for finding where a key's
// time goes: preloaded into the program, it writes one line per accessibility
// bus call it sends, per signal it dispatches, per line it logs, per socket
// message and per window it maps, with a monotonic time stamp and the thread.
//
//     export BUS_TRACE_LOG=$PWD/bus-trace.log
//     LD_PRELOAD=$PWD/build/release/bench/desktop/libdesktop-bus-trace.so tools/desktop/desktop.sh build/release
//
// Only the program's process writes (the others started under the same
// preload stay silent). libatspi talks to an application over a connection of
// its own, which a bus monitor never sees; hence the preload. Not part of
// the product; nothing in the tree loads it.

#include <dbus/dbus.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::mutex traceMutex;

FILE* traceFile()
{
    // Guarded by traceMutex.
    static FILE* file = [] () -> FILE* {
        char name[64] = {};
        if (FILE* comm = std::fopen("/proc/self/comm", "r")) {
            if (!std::fgets(name, sizeof name, comm))
                name[0] = 0;
            std::fclose(comm);
        }
        const char* path = std::getenv("BUS_TRACE_LOG");
        if (!path || std::strncmp(name, "BrivelExtension", 15) != 0)
            return nullptr;
        return std::fopen(path, "a");
    }();
    return file;
}

void trace(const char* kind, const char* format, ...)
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::lock_guard lock(traceMutex);
    if (FILE* file = traceFile()) {
        std::fprintf(file, "%ld.%06ld %ld %s %s\n", long(now.tv_sec), now.tv_nsec / 1000,
            long(syscall(SYS_gettid)), kind, text);
        std::fflush(file);
    }
}

void traceMessage(const char* kind, DBusMessage* message)
{
    auto orUnknown = [](const char* text) { return text ? text : "?"; };
    trace(kind, "%s.%s %s", orUnknown(dbus_message_get_interface(message)),
        orUnknown(dbus_message_get_member(message)), orUnknown(dbus_message_get_path(message)));
}

template<class Function> Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The line being logged, per thread: the console destination writes a line
// in pieces.
thread_local std::string pendingLine;

} // namespace

// The build hides symbols by default; these must be seen to take the place
// of the libraries' own.
#define INTERPOSED __attribute__((visibility("default")))

extern "C" {

INTERPOSED dbus_bool_t dbus_connection_send_with_reply(
    DBusConnection* connection, DBusMessage* message, DBusPendingCall** pending, int timeout)
{
    static auto real = next<dbus_bool_t (*)(DBusConnection*, DBusMessage*, DBusPendingCall**, int)>(
        "dbus_connection_send_with_reply");
    traceMessage("call", message);
    return real(connection, message, pending, timeout);
}

INTERPOSED DBusMessage* dbus_connection_send_with_reply_and_block(
    DBusConnection* connection, DBusMessage* message, int timeout, DBusError* error)
{
    static auto real = next<DBusMessage* (*)(DBusConnection*, DBusMessage*, int, DBusError*)>(
        "dbus_connection_send_with_reply_and_block");
    traceMessage("call", message);
    return real(connection, message, timeout, error);
}

INTERPOSED DBusDispatchStatus dbus_connection_dispatch(DBusConnection* connection)
{
    static auto real = next<DBusDispatchStatus (*)(DBusConnection*)>("dbus_connection_dispatch");
    if (DBusMessage* message = dbus_connection_borrow_message(connection)) {
        if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_SIGNAL)
            traceMessage("signal", message);
        else
            trace("reply", "");
        dbus_connection_return_message(connection, message);
    }
    return real(connection);
}

#undef fwrite_unlocked
INTERPOSED size_t fwrite_unlocked(const void* data, size_t size, size_t count, FILE* stream)
{
    static auto real = next<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite_unlocked");
    if (stream == stdout) {
        const char* text = static_cast<const char*>(data);
        for (size_t index = 0; index < size * count; ++index) {
            if (text[index] != '\n') {
                if (pendingLine.size() < 160)
                    pendingLine += text[index];
                continue;
            }
            trace("log", "%s", pendingLine.c_str());
            pendingLine.clear();
        }
    }
    return real(data, size, count, stream);
}

INTERPOSED ssize_t sendmsg(int fd, const msghdr* message, int flags)
{
    static auto real = next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
    ssize_t sent = real(fd, message, flags);
    trace("sendmsg", "fd=%d n=%zd", fd, sent);
    return sent;
}

INTERPOSED ssize_t recvmsg(int fd, msghdr* message, int flags)
{
    static auto real = next<ssize_t (*)(int, msghdr*, int)>("recvmsg");
    ssize_t received = real(fd, message, flags);
    if (received > 0)
        trace("recvmsg", "fd=%d n=%zd", fd, received);
    return received;
}

// xcb's cookie is a struct of one unsigned int, returned in a register.
struct VoidCookie {
    unsigned int sequence;
};

INTERPOSED VoidCookie xcb_map_window(void* connection, uint32_t window)
{
    static auto real = next<VoidCookie (*)(void*, uint32_t)>("xcb_map_window");
    trace("map", "window=%u", window);
    return real(connection, window);
}

} // extern "C"
