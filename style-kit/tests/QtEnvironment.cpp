// Widgets need one QApplication for the whole run; GoogleTest's own main
// creates none, so a global environment does.

#include <QApplication>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <memory>

namespace {

class QtEnvironment final : public testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "BrivelUIKitTests";
        static char* argv[] = { name, nullptr };
        m_application = std::make_unique<QApplication>(argc, argv);
        // One fixed style, so that pixels do not depend on the desktop's theme.
        QApplication::setStyle(QStyleFactory::create("Fusion"));
    }

    void TearDown() override { m_application.reset(); }

private:
    std::unique_ptr<QApplication> m_application;
};

[[maybe_unused]] testing::Environment* const registered
    = testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace
