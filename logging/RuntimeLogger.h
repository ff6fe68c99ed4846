/* The C interface of the logging framework, for code of other runtimes
 * (dlopen/dlsym, Python ctypes, ...).
 *
 * TracewellLogger plays the role of the class "Logger" of such runtimes: an
 * opaque, reference-counted handle around one logger. Every function that
 * returns a handle returns it with one reference owned by the caller ("Create",
 * "Copy", "Get" and "SubLogger" functions); release it with
 * TracewellLoggerRelease / TracewellDestinationRelease. Handles may be used and
 * released on any thread. Strings are UTF-8 and NUL-terminated; the library
 * copies what it keeps.
 *
 *   TracewellLogger* logger = TracewellLoggerCreate("py", NULL, 0);
 *   TracewellLogger* child = TracewellLoggerSubLogger(logger, "worker", NULL, 0, 1);
 *   TracewellLoggerLogWarning(child, "slow start");
 *   TracewellLoggerRelease(child);
 *   TracewellLoggerRelease(logger);
 *
 * A destination written in another runtime is a set of callbacks; its log
 * callback runs synchronously on the logging thread, possibly on several
 * threads at once.
 */
#ifndef TRACEWELL_RUNTIME_LOGGER_H
#define TRACEWELL_RUNTIME_LOGGER_H

#include <stddef.h>
#include <stdint.h>

#if defined(TRACEWELL_BUILDING_LIBRARY)
#    define TRACEWELL_C_EXPORT __attribute__((visibility("default")))
#else
#    define TRACEWELL_C_EXPORT
#endif

#ifdef __cplusplus
#    define TRACEWELL_NOEXCEPT noexcept
extern "C" {
#else
#    define TRACEWELL_NOEXCEPT
#endif

typedef struct TracewellLogger TracewellLogger;
typedef struct TracewellDestination TracewellDestination;

/* Levels: 0 verbose, 1 info, 2 valuableInfo, 3 warning, 4 error. */

/* Called for each line that reaches the destination. `system` and `message`
 * are valid for the duration of the call only. */
typedef void (*TracewellDestinationLogFunction)(void* context, const char* system, int64_t level,
    const char* message);
/* Called once when the destination's last reference goes; may be NULL. */
typedef void (*TracewellDestinationReleaseFunction)(void* context);

/* Loggers */
TRACEWELL_C_EXPORT TracewellLogger* TracewellLoggerCreate(const char* system,
    TracewellDestination* const* destinations, size_t destinationCount) TRACEWELL_NOEXCEPT;
TRACEWELL_C_EXPORT TracewellLogger* TracewellLoggerRetain(TracewellLogger* logger) TRACEWELL_NOEXCEPT;
TRACEWELL_C_EXPORT void TracewellLoggerRelease(TracewellLogger* logger) TRACEWELL_NOEXCEPT;
/* Valid as long as the handle is. */
TRACEWELL_C_EXPORT const char* TracewellLoggerSystem(const TracewellLogger* logger) TRACEWELL_NOEXCEPT;

/* Any 64-bit level: values above 4 log as error, values below 0 reach no
 * destination with a minimum of 0 or more and are dropped. */
TRACEWELL_C_EXPORT void TracewellLoggerLogWithLevel(const TracewellLogger* logger, int64_t level,
    const char* message) TRACEWELL_NOEXCEPT;
TRACEWELL_C_EXPORT void TracewellLoggerLogVerbose(const TracewellLogger* logger, const char* message) TRACEWELL_NOEXCEPT;
TRACEWELL_C_EXPORT void TracewellLoggerLogInfo(const TracewellLogger* logger, const char* message) TRACEWELL_NOEXCEPT;
TRACEWELL_C_EXPORT void TracewellLoggerLogValuableInfo(const TracewellLogger* logger, const char* message) TRACEWELL_NOEXCEPT;
TRACEWELL_C_EXPORT void TracewellLoggerLogWarning(const TracewellLogger* logger, const char* message) TRACEWELL_NOEXCEPT;
TRACEWELL_C_EXPORT void TracewellLoggerLogError(const TracewellLogger* logger, const char* message) TRACEWELL_NOEXCEPT;
/* Logs an error at level 4: message + ": " + errorDescription, or the
 * description alone when `message` is NULL. */
TRACEWELL_C_EXPORT void TracewellLoggerLogErrorObject(const TracewellLogger* logger,
    const char* errorDescription, const char* message) TRACEWELL_NOEXCEPT;

/* A new logger named system + "." + name; inheritDestinations: any non-zero
 * value is true. */
TRACEWELL_C_EXPORT TracewellLogger* TracewellLoggerSubLogger(const TracewellLogger* logger, const char* name,
    TracewellDestination* const* destinations, size_t destinationCount, int inheritDestinations) TRACEWELL_NOEXCEPT;

/* The module logger: Get returns a new handle around the current one; Set
 * replaces it with the handle's logger (the handle itself is not kept). */
TRACEWELL_C_EXPORT TracewellLogger* TracewellLoggerGetModule(void) TRACEWELL_NOEXCEPT;
TRACEWELL_C_EXPORT void TracewellLoggerSetModule(const TracewellLogger* logger) TRACEWELL_NOEXCEPT;

/* Destinations */
TRACEWELL_C_EXPORT TracewellDestination* TracewellDestinationCreate(const char* identifier,
    int64_t minimumLogLevel, TracewellDestinationLogFunction log, TracewellDestinationReleaseFunction release,
    void* context) TRACEWELL_NOEXCEPT;
TRACEWELL_C_EXPORT TracewellDestination* TracewellDestinationCreateConsole(int64_t minimumLogLevel) TRACEWELL_NOEXCEPT;
TRACEWELL_C_EXPORT TracewellDestination* TracewellDestinationCreateSystemLog(void) TRACEWELL_NOEXCEPT;
TRACEWELL_C_EXPORT TracewellDestination* TracewellDestinationDebugOnly(const TracewellDestination* destination) TRACEWELL_NOEXCEPT;
/* The default destinations (console, then system log): writes up to
 * `capacity` new handles into `destinations` and returns how many there are. */
TRACEWELL_C_EXPORT size_t TracewellDestinationsCopyDefault(TracewellDestination** destinations, size_t capacity) TRACEWELL_NOEXCEPT;
TRACEWELL_C_EXPORT TracewellDestination* TracewellDestinationRetain(TracewellDestination* destination) TRACEWELL_NOEXCEPT;
TRACEWELL_C_EXPORT void TracewellDestinationRelease(TracewellDestination* destination) TRACEWELL_NOEXCEPT;
/* Valid as long as the handle is. */
TRACEWELL_C_EXPORT const char* TracewellDestinationIdentifier(const TracewellDestination* destination) TRACEWELL_NOEXCEPT;
TRACEWELL_C_EXPORT int64_t TracewellDestinationMinimumLogLevel(const TracewellDestination* destination) TRACEWELL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
