#pragma once

// The one QApplication of a test executable whose tests make widgets; made
// on first call, offscreen when the test's environment says so. Kept until
// the process ends: Qt's own process-wide state (input devices made by
// delivered mouse events) is torn down at exit, and an application
// destroyed then would reach it after it is gone.

#include <QApplication>

namespace BrivelExtension::testing {

inline QApplication& qtTestApplication()
{
    static int argc = 1;
    static char name[] = "BrivelExtensionTests";
    static char* argv[] = { name, nullptr };
    static auto* application = new QApplication(argc, argv);
    return *application;
}

} // namespace BrivelExtension::testing
