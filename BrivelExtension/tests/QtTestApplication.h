#pragma once

// The one QApplication of a test executable whose tests make widgets; made
// on first call, offscreen when the test's environment says so.

#include <QApplication>

namespace BrivelExtension::testing {

inline QApplication& qtTestApplication()
{
    static int argc = 1;
    static char name[] = "BrivelExtensionTests";
    static char* argv[] = { name, nullptr };
    static QApplication application(argc, argv);
    return application;
}

} // namespace BrivelExtension::testing
