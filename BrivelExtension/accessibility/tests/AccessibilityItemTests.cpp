/*
 * Tests AccessibilityItem against an in-memory desktop with one application (process 42) and one
 * window. Typed reads give a value only when the stored attribute has that kind. The frame reads
 * position and size separately, so one part can be missing. The element search runs in pre-order,
 * does not look below a match, stops at node and depth budgets, and visits each element once even
 * when the tree has cycles or repeats.
 */
#include "BrivelExtension/accessibility/AccessibilityItem.h"

#include "platform/accessibility/inmemory/InMemoryDesktop.h"

#include <gtest/gtest.h>

using namespace BrivelExtension;
using platform::accessibility::AttributeValue;
using platform::accessibility::InMemoryDesktop;
using platform::foundation::CGPoint;
using platform::foundation::CGSize;

namespace {

class AccessibilityItemTest : public ::testing::Test {
protected:
    // Members start in the order they are declared, so the desktop exists before the application
    // and the window are added to it.
    std::shared_ptr<InMemoryDesktop> desktop = InMemoryDesktop::create();
    AXUIElement application = desktop->addApplication(42);
    // The window is registered under process 42, so the application's "AXWindows" lists it.
    AXUIElement window = desktop->addWindow(42, { { 100, 50 }, { 1000, 700 } });

    // Builds a search predicate that matches on "AXRole". It keeps its own copy of the text, so
    // the predicate does not depend on the caller's buffer after this call returns.
    static auto role(std::string_view wanted)
    {
        return [wanted = std::string(wanted)](
                   const AccessibilityItem& item) { return item.stringAttribute("AXRole") == wanted; };
    }
    // Reduces items to their raw elements, so search results can be compared with the handles the
    // desktop returned.
    static std::vector<AXUIElement> elements(const std::vector<AccessibilityItem>& items)
    {
        std::vector<AXUIElement> result;
        for (const auto& item : items)
            result.push_back(item.element);
        return result;
    }
};

} // namespace

TEST_F(AccessibilityItemTest, TypedReadsGiveAValueOnlyOfTheirKind)
{
    AXUIElement field = desktop->addElement(window, "AXTextField");
    desktop->setAttribute(field, "AXValue", std::string("maps"));
    desktop->setAttribute(field, "AXFocused", true);
    // A number is stored here, so the string read further down must come back absent, not
    // converted.
    desktop->setAttribute(field, "AXDescription", 3.0);
    AccessibilityItem item { field };
    AccessibilityItem app { application };

    EXPECT_EQ(item.stringAttribute("AXValue"), "maps");
    EXPECT_EQ(item.boolAttribute("AXFocused"), true);
    // The application's window list comes back as elements, in the order they were added.
    EXPECT_EQ(app.elementsAttribute("AXWindows"), std::vector<AXUIElement> { window });

    // Wrong kind, missing, failed: all absent.
    EXPECT_EQ(item.stringAttribute("AXFocused"), std::nullopt);
    EXPECT_EQ(item.stringAttribute("AXDescription"), std::nullopt);
    EXPECT_EQ(item.boolAttribute("AXValue"), std::nullopt);
    EXPECT_EQ(item.elementsAttribute("AXValue"), std::nullopt);
    EXPECT_EQ(item.stringAttribute("AXTitle"), std::nullopt);
    // A failing read is reported as absent, the same way a missing attribute is.
    desktop->failAttribute(field, "AXValue", platform::accessibility::AXError::cannotComplete);
    EXPECT_EQ(item.stringAttribute("AXValue"), std::nullopt);
    desktop->setAttribute(field, "AXValue", std::string(""));
    EXPECT_EQ(item.stringAttribute("AXValue"), "") << "empty text is a value";
}

TEST_F(AccessibilityItemTest, FrameTakesEachPartThatCanBeRead)
{
    struct Case {
        const char* name;
        std::optional<AttributeValue> position;
        std::optional<AttributeValue> size;
        CGRect expected;
    };
    // "wrong kinds" swaps the types: the position holds a size and the size holds a point. Neither
    // part can be read, so the frame stays all zero.
    const Case cases[] = {
        { "both", CGPoint { 10, 20 }, CGSize { 100, 40 }, { { 10, 20 }, { 100, 40 } } },
        { "no position", std::nullopt, CGSize { 100, 40 }, { { 0, 0 }, { 100, 40 } } },
        { "no size", CGPoint { 10, 20 }, std::nullopt, { { 10, 20 }, { 0, 0 } } },
        { "neither", std::nullopt, std::nullopt, {} },
        { "wrong kinds", CGSize { 5, 5 }, CGPoint { 7, 7 }, {} },
    };
    for (const auto& c : cases) {
        // Each case gets a new element, so attributes from an earlier case do not carry over.
        AXUIElement element = desktop->addElement(window, "AXGroup");
        if (c.position)
            desktop->setAttribute(element, "AXPosition", *c.position);
        if (c.size)
            desktop->setAttribute(element, "AXSize", *c.size);
        EXPECT_EQ(AccessibilityItem { element }.frame(), c.expected) << c.name;
    }
    AXUIElement failing = desktop->addElement(window, "AXGroup");
    desktop->setAttribute(failing, "AXSize", CGSize { 100, 40 });
    desktop->failAttribute(failing, "AXPosition", platform::accessibility::AXError::cannotComplete);
    // The size 100×40 is still read even though the position failed, so only the origin falls back
    // to (0, 0).
    EXPECT_EQ(AccessibilityItem { failing }.frame(), (CGRect { { 0, 0 }, { 100, 40 } }))
        << "a failed position read does not stop the size read";
}

TEST_F(AccessibilityItemTest, FindElementsIsPreOrderWithNothingBelowAMatch)
{
    // window
    //   group A: field 1 (with field 1a below), button
    //   group B: field 2
    //   field 3
    AXUIElement groupA = desktop->addElement(window, "AXGroup");
    // field1a lies below field1, so a text-field search that matches field1 never reaches it.
    AXUIElement field1 = desktop->addElement(groupA, "AXTextField");
    AXUIElement field1a = desktop->addElement(field1, "AXTextField");
    desktop->addElement(groupA, "AXButton");
    AXUIElement groupB = desktop->addElement(window, "AXGroup");
    AXUIElement field2 = desktop->addElement(groupB, "AXTextField");
    AXUIElement field3 = desktop->addElement(window, "AXTextField");

    AccessibilityItem root { window };
    // The result is in pre-order: field1 before group B's field2, and field3 last, because it
    // comes after both groups in the window's children.
    EXPECT_EQ(elements(root.findElements(role("AXTextField"))),
        (std::vector<AXUIElement> { field1, field2, field3 }));
    EXPECT_EQ(elements(root.findElements(role("AXGroup"))), (std::vector<AXUIElement> { groupA, groupB }));
    // The root is tested before its children, and the search stops at a matching root.
    EXPECT_EQ(elements(root.findElements(role("AXWindow"))), std::vector<AXUIElement> { window })
        << "a matching root is the whole result";
    EXPECT_TRUE(root.findElements(role("AXSlider")).empty());
    EXPECT_EQ(elements(AccessibilityItem { field1 }.findElements(role("AXTextField"))),
        std::vector<AXUIElement> { field1 });
    // The button is found exactly once, below a root that does not match.
    EXPECT_EQ(elements(AccessibilityItem { groupA }.findElements(role("AXButton"))).size(), 1u);
    (void)field1a;
}

// Guards against a recursive search: another application's tree as deep as
// it likes overflowed the main thread's stack, and one that links back to an
// ancestor never ended.
TEST_F(AccessibilityItemTest, FindElementsEndsOnDeepAndCyclicTrees)
{
    AXUIElement top = desktop->addElement(window, "AXGroup");
    AXUIElement bottom = top;
    // This builds a chain of 100,000 groups below top, and only the deepest one becomes a text
    // field.
    for (int i = 0; i < 100'000; ++i)
        bottom = desktop->addElement(bottom, "AXGroup");
    desktop->setAttribute(bottom, "AXRole", std::string("AXTextField"));

    int evaluated = 0;
    auto counting = [&](const AccessibilityItem& item) {
        ++evaluated;
        return item.stringAttribute("AXRole") == "AXTextField";
    };
    AccessibilityItem root { top };
    // The default budget stops well short of the bottom and calls the predicate at most 257 times.
    EXPECT_TRUE(root.findElements(counting).empty()) << "beyond the default depth";
    EXPECT_LE(evaluated, 257);

    evaluated = 0;
    auto all = root.findElements(counting, { .maximumNodes = 200'000, .maximumDepth = 200'000 });
    EXPECT_EQ(elements(all), std::vector<AXUIElement> { bottom })
        << "no stack overflow with a generous budget";
    // 100,001 calls are top plus its 100,000 descendants, each evaluated once, with no recursion
    // limit hit.
    EXPECT_EQ(evaluated, 100'001);

    evaluated = 0;
    EXPECT_TRUE(root.findElements(counting, { .maximumNodes = 1'000, .maximumDepth = 200'000 }).empty());
    // A node budget of 1,000 stops the search after exactly 1,000 predicate calls.
    EXPECT_EQ(evaluated, 1'000);

    // A cycle, and an element listed twice: each visited once.
    AXUIElement a = desktop->addElement(window, "AXGroup");
    AXUIElement b = desktop->addElement(a, "AXGroup");
    AXUIElement c = desktop->addElement(b, "AXTextField");
    // b's children now list its parent a twice, itself once and c once.
    desktop->setAttribute(b, "AXChildren", std::vector<AXUIElement> { a, c, a, b });
    evaluated = 0;
    EXPECT_EQ(elements(AccessibilityItem { a }.findElements(counting)), std::vector<AXUIElement> { c });
    // The count of 3 is a, b and c: the repeats and back-links are skipped, so the search ends.
    EXPECT_EQ(evaluated, 3);
}
