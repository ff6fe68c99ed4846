// An outside program: uses the installed logging framework (C++ and C
// interfaces) and, where its headers are on the include path, the
// view-style kit.
#include "logging/Logger.h"
#include "logging/RuntimeLogger.h"

#if __has_include("style-kit/BrivelUIKit.h")
#define WITH_GUI
#include "style-kit/BrivelUIKit.h"
#endif

#include <cstdio>

int main()
{
    Tracewell::Logger::module()->log(Tracewell::LogLevel::info, "installed tree works");
    TracewellLogger* logger = TracewellLoggerCreate("consumer", nullptr, 0);
    if (!logger)
        return 1;
    TracewellLoggerRelease(logger);
#ifdef WITH_GUI
    if (BrivelUIKitVersionNumber <= 0)
        return 2;
#endif
    std::puts("ok");
    return 0;
}
