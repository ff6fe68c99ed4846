// Symbol visibility of the Tracewell-dynamic shared library. The project builds
// with hidden visibility by default; everything the library offers its callers
// is marked with TRACEWELL_EXPORT.
#pragma once

#if defined(TRACEWELL_BUILDING_LIBRARY)
#    define TRACEWELL_EXPORT __attribute__((visibility("default")))
#else
#    define TRACEWELL_EXPORT
#endif
