#include "platform/workspace/desktop/detail/ApplicationIdentity.h"

#include <gtest/gtest.h>

using namespace platform::workspace::detail;

TEST(ApplicationIdentity, DesktopEntriesNameTheirExecutable)
{
    struct Case {
        const char* text;
        const char* executable; // null: not an application entry
    };
    const Case cases[] = {
        { "[Desktop Entry]\nType=Application\nName=Calc\nExec=/usr/bin/calc %U\n", "calc" },
        { "[Desktop Entry]\nType=Application\nExec=calc\nTryExec=/opt/calc/bin/calc-real\n", "calc-real" },
        { "[Desktop Entry]\nType=Application\nExec=env GDK_BACKEND=x11 \"/opt/my app/run\" %f\n", "run" },
        { "[Desktop Entry]\nType=Application\nExec=env FOO=1 tool --flag\n", "tool" },
        { "[Desktop Entry]\nType=Link\nURL=https://example.com\n", nullptr },
        { "[Desktop Entry]\nType=Application\nHidden=true\nExec=calc\n", nullptr },
        { "[Desktop Entry]\nType=Application\nName=No command\n", nullptr },
        // Keys of other groups (actions) do not count.
        { "[Desktop Action new]\nExec=other\n[Desktop Entry]\nType=Application\nExec=main\n", "main" },
    };
    for (const auto& c : cases) {
        auto entry = parseDesktopEntry("org.example.Calc", c.text);
        if (!c.executable) {
            EXPECT_FALSE(entry.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(entry.has_value()) << c.text;
        EXPECT_EQ(entry->executable, c.executable) << c.text;
        EXPECT_EQ(entry->id, "org.example.Calc");
    }
}

TEST(ApplicationIdentity, KnownApplicationsTakeTheProgramsIdentifiersOthersTheirEntryId)
{
    std::map<std::string, DesktopEntry> entries {
        { "gnome-calculator", { "org.gnome.Calculator", "Calculator", "gnome-calculator" } },
        // An entry cannot rename the browser the program watches.
        { "chromium", { "chromium", "Chromium", "chromium" } },
    };
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        { "chromium", "com.google.Chrome" },
        { "chrome", "com.google.Chrome" },
        { "google-chrome-stable", "com.google.Chrome" },
        { "gnome-control-center", "com.apple.systempreferences" },
        { "systemsettings", "com.apple.systempreferences" },
        { "gnome-calculator", "org.gnome.Calculator" },
        { "sleep", std::nullopt },
        { "chromium-helper", std::nullopt },
    };
    for (const auto& [executable, identifier] : cases)
        EXPECT_EQ(bundleIdentifierFor(executable, entries), identifier) << executable;
}
