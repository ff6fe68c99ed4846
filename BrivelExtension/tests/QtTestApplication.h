#pragma once

// The one QApplication of a test executable whose tests make widgets; made
// on first call, offscreen when the test's environment says so. It is
// destroyed when the test program's run ends, before exit: Qt's own
// process-wide state (input devices made by delivered mouse events, the
// network statics of the shared image manager's threads) is torn down at
// exit, and an application or thread still at work then would reach it
// after it is gone.

#include <QApplication>

#include <gtest/gtest.h>

#include <utility>

namespace BrivelExtension::testing {

namespace detail {

    inline QApplication*& qtTestApplicationSlot()
    {
        static QApplication* application = nullptr;
        return application;
    }

    class QtTestApplicationEnd final : public ::testing::Environment {
    public:
        void TearDown() override { delete std::exchange(qtTestApplicationSlot(), nullptr); }
    };

} // namespace detail

inline QApplication& qtTestApplication()
{
    static int argc = 1;
    static char name[] = "BrivelExtensionTests";
    static char* argv[] = { name, nullptr };
    static const bool registered = [] {
        ::testing::AddGlobalTestEnvironment(new detail::QtTestApplicationEnd);
        return true;
    }();
    (void)registered;
    auto*& application = detail::qtTestApplicationSlot();
    if (!application)
        application = new QApplication(argc, argv);
    return *application;
}

} // namespace BrivelExtension::testing
