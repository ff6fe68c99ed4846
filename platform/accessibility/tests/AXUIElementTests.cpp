/*
 * Tests AXUIElement handles over an in-memory desktop. The cases are equality and hashing of
 * elements read by different routes, typed attribute reads, and failure codes that come with no
 * value. They also cover invalidation when the application quits or the desktop is destroyed. The
 * fixture makes application 42 with one window at (100, 50) sized 1000×700, which later reads
 * return as AXPosition and AXSize.
 */
#include "platform/accessibility/Accessibility.h"
#include "platform/accessibility/inmemory/InMemoryDesktop.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace platform::accessibility;

namespace {

class AXUIElementTest : public ::testing::Test {
protected:
    std::shared_ptr<InMemoryDesktop> desktop = InMemoryDesktop::create();
    Accessibility accessibility { desktop };
    AXUIElement application = desktop->addApplication(42);
    AXUIElement window = desktop->addWindow(42, { { 100, 50 }, { 1000, 700 } });
};

} // namespace

TEST_F(AXUIElementTest, ElementsReadSeparatelyAreEqualAndHashAlike)
{
    desktop->focusWindow(window);
    // Two routes to the same focused window: a freshly created application element and the
    // fixture's one, whose results must be equal elements.
    auto first = accessibility.createApplication(42).copyAttributeValue("AXFocusedWindow");
    auto second = application.copyAttributeValue("AXFocusedWindow");
    ASSERT_TRUE(first.value && second.value);
    const auto& a = std::get<AXUIElement>(*first.value);
    const auto& b = std::get<AXUIElement>(*second.value);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, window);
    EXPECT_EQ(std::hash<AXUIElement>()(a), std::hash<AXUIElement>()(b));

    // `a` and `b` collapse into one entry, and `application` adds the second.
    std::unordered_set<AXUIElement> set { a, b, application };
    EXPECT_EQ(set.size(), 2u);
    // A second window of the same process is a distinct element.
    EXPECT_NE(window, desktop->addWindow(42, {}));
    // Same token in another process, and another desktop's element, differ.
    EXPECT_NE(accessibility.createApplication(42), accessibility.createApplication(43));
    // An element of another desktop differs even for the same process number.
    EXPECT_NE(InMemoryDesktop::create()->applicationElement(42), application);
}

TEST_F(AXUIElementTest, ReadsGiveEachKindOfValue)
{
    AXUIElement field = desktop->addElement(window, "AXTextField");
    desktop->setAttribute(field, "AXValue", std::string("maps"));
    desktop->setAttribute(field, "AXFocused", true);
    desktop->setAttribute(field, "AXNumberOfCharacters", 4.0);

    // AXRole comes from the kind given to addElement, without any setAttribute call.
    EXPECT_EQ(std::get<std::string>(*field.copyAttributeValue("AXRole").value), "AXTextField");
    EXPECT_EQ(std::get<std::string>(*field.copyAttributeValue("AXValue").value), "maps");
    EXPECT_EQ(std::get<bool>(*field.copyAttributeValue("AXFocused").value), true);
    EXPECT_EQ(std::get<double>(*field.copyAttributeValue("AXNumberOfCharacters").value), 4.0);
    EXPECT_EQ(std::get<CGPoint>(*window.copyAttributeValue("AXPosition").value), (CGPoint { 100, 50 }));
    EXPECT_EQ(std::get<CGSize>(*window.copyAttributeValue("AXSize").value), (CGSize { 1000, 700 }));
    // AXWindows and AXChildren list the elements of the tree, one in each case here.
    EXPECT_EQ(std::get<std::vector<AXUIElement>>(*application.copyAttributeValue("AXWindows").value),
        std::vector<AXUIElement> { window });
    EXPECT_EQ(std::get<std::vector<AXUIElement>>(*window.copyAttributeValue("AXChildren").value),
        std::vector<AXUIElement> { field });
}

TEST_F(AXUIElementTest, FailedReadsGiveTheirCodeAndNoValue)
{
    AXUIElement field = desktop->addElement(window, "AXTextField");
    AXUIElement gone = desktop->addElement(window, "AXButton");
    desktop->destroyElement(gone);
    // A value is set before the failure is scripted, so the test shows that the scripted error
    // wins over a readable value.
    desktop->setAttribute(field, "AXValue", std::string("stale"));
    desktop->failAttribute(field, "AXValue", AXError::cannotComplete);

    struct Case {
        const char* name;
        AXUIElement element;
        const char* attribute;
        AXError expected;
    };
    const Case cases[] = {
        { "missing attribute", field, "AXTitle", AXError::attributeUnsupported },
        { "scripted failure", field, "AXValue", AXError::cannotComplete },
        { "destroyed element", gone, "AXRole", AXError::invalidUIElement },
        { "process without application", accessibility.createApplication(7), "AXRole",
            AXError::invalidUIElement },
    };
    for (const auto& c : cases) {
        auto copied = c.element.copyAttributeValue(c.attribute);
        EXPECT_EQ(copied.error, c.expected) << c.name;
        EXPECT_FALSE(copied.value) << c.name;
    }

    // An untrusted desktop fails reads with apiDisabled and is reported through isProcessTrusted.
    desktop->setTrusted(false);
    EXPECT_EQ(window.copyAttributeValue("AXRole").error, AXError::apiDisabled);
    EXPECT_FALSE(accessibility.isProcessTrusted());
}

TEST_F(AXUIElementTest, ElementsOfAQuitApplicationOrAGoneDesktopAreInvalid)
{
    desktop->removeApplication(42);
    EXPECT_EQ(window.copyAttributeValue("AXRole").error, AXError::invalidUIElement);
    EXPECT_EQ(application.copyAttributeValue("AXWindows").error, AXError::invalidUIElement);

    // The lambda's desktop is destroyed when it returns, leaving `survivor` without a backend.
    AXUIElement survivor = [] {
        auto other = InMemoryDesktop::create();
        return other->addApplication(9);
    }();
    EXPECT_EQ(survivor.copyAttributeValue("AXRole").error, AXError::invalidUIElement);
    // The backend reads as null once the desktop is gone, so an element does not keep its desktop
    // alive.
    EXPECT_EQ(survivor.backend(), nullptr);
}
