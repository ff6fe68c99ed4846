/*
 * Tests the three parts of ApplicationIdentity. Table-driven cases cover how parseDesktopEntry
 * picks an entry's executable and which texts it refuses. A fixed map checks that
 * bundleIdentifierFor gives the fixed names their fixed identifiers ahead of entry ids. A fixture
 * builds data folders in a fresh temporary folder, puts FIFOs, links, a folder and an oversized
 * file at an entry's path, and checks that the scan skips each one, falls back to a later folder,
 * and logs one warning for the whole scan. The FIFO hang guard turns a scan that waits on a FIFO
 * into a failure instead of a hang.
 */
#include "platform/workspace/desktop/detail/ApplicationIdentity.h"

#include "platform/testing/FifoHangGuard.h"
#include "platform/testing/ModuleLogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>

using namespace platform::workspace::detail;
using platform::testing::ModuleLogCapture;
using platform::testing::runWithFifoHangGuard;
using Tracewell::LogLevel;

TEST(ApplicationIdentity, DesktopEntriesNameTheirExecutable)
{
    // Each case pairs an entry text with the executable name parseDesktopEntry must give it.
    struct Case {
        const char* text;
        const char* executable; // null: not an application entry
    };
    // The third case traces as env and GDK_BACKEND=x11 skipped, the quoted "/opt/my app/run" kept
    // whole and cut to "run".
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
        // ASSERT stops the test here, so the lines below never read an absent entry.
        ASSERT_TRUE(entry.has_value()) << c.text;
        EXPECT_EQ(entry->executable, c.executable) << c.text;
        EXPECT_EQ(entry->id, "org.example.Calc");
    }
}

TEST(ApplicationIdentity, KnownApplicationsTakeTheProgramsIdentifiersOthersTheirEntryId)
{
    // The chromium entry has its own id, yet the fixed list gives "com.google.Chrome" first.
    std::map<std::string, DesktopEntry> entries {
        { "gnome-calculator", { "org.gnome.Calculator", "Calculator", "gnome-calculator" } },
        // An entry cannot rename the browser the program watches.
        { "chromium", { "chromium", "Chromium", "chromium" } },
    };
    // "sleep" has no entry, and "chromium-helper" matches no fixed name exactly, so both get none.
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

namespace {

// Data folders, each with its "applications" folder, in a folder of the
// test's own.
class ApplicationIdentityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern
            = (std::filesystem::temp_directory_path() / "application-identity-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place and creates the folder; a failure aborts the test
        // before folder is set.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    // Removes everything a case made, FIFOs and links included.
    void TearDown() override { std::filesystem::remove_all(folder); }

    static void write(const std::filesystem::path& path, std::string_view contents)
    {
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary, so the file is written and closed before the statement ends
        // and before any scan reads it.
        std::ofstream(path, std::ios::binary) << contents;
    }

    static std::string applicationEntry(std::string_view executable)
    {
        // A minimal entry with no Name, whose id comes from its file name alone.
        return "[Desktop Entry]\nType=Application\nExec=" + std::string(executable) + "\n";
    }

    // The entries under `folders`; a scan that waits on one of `fifos` fails
    // the test instead of hanging it.
    static std::map<std::string, DesktopEntry> scan(
        const std::vector<std::string>& folders, const std::vector<std::filesystem::path>& fifos)
    {
        // The FIFO paths tell the guard what a hanging scan would be waiting on.
        return runWithFifoHangGuard(
            "the scan of desktop entries", fifos, [&] { return installedDesktopEntries(folders); });
    }

    std::filesystem::path folder;
};

// Must match the production warning exactly; 1048576 is kMaxDesktopEntryBytes, 1024 * 1024.
std::string skippedLine(std::size_t count, const std::filesystem::path& first, std::string_view reason)
{
    return "Skipped " + std::to_string(count)
        + " desktop entries, not regular files of at most 1048576 bytes or unreadable; the first: "
        + first.string() + " (" + std::string(reason) + ")";
}

} // namespace

// Guards against reading entries to their end whatever they are and however
// large: anything at an entry's path but a regular file within its cap is
// skipped without being waited on.
TEST_F(ApplicationIdentityTest, SkipsEntriesThatAreNoRegularFileWithinTheirCapWithOneWarningForTheScan)
{
    const auto makeFifo
        = [](const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };
    struct Case {
        const char* name;
        // Puts something at `path`: a FIFO it makes is `path` or `path` + ".fifo".
        std::function<void(const std::filesystem::path&)> make;
        // The reason the warning gives; none for no warning.
        std::optional<std::string> reason;
    };
    // Each reason is the refusal's localized description as the warning quotes it.
    const Case cases[] = {
        { "FIFO", makeFifo, "not a regular file" },
        { "link to a FIFO",
            [&](const auto& path) {
                // Makes path + ".fifo" and links the entry path to it, which is why the guard is
                // also given that path.
                makeFifo(path.string() + ".fifo");
                std::filesystem::create_symlink(path.string() + ".fifo", path);
            },
            "not a regular file" },
        { "link to a device", [](const auto& path) { std::filesystem::create_symlink("/dev/null", path); },
            "not a regular file" },
        { "folder", [](const auto& path) { std::filesystem::create_directory(path); }, "not a regular file" },
        { "oversized entry",
            [](const auto& path) {
                std::string text = applicationEntry("oversized");
                // One byte past the cap, padded with newlines, so the text would still parse as
                // "oversized" if it were read; the nullopt check below shows it was not.
                text.resize(1024 * 1024 + 1, '\n');
                write(path, text);
            },
            "file larger than 1048576 bytes" },
        // A link to nothing is no entry, as a missing file is: no news.
        { "dangling link",
            [](const auto& path) { std::filesystem::create_symlink(path.string() + ".gone", path); },
            std::nullopt },
    };
    int index = 0;
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Each case gets its own numbered home and system folders, so no case sees another's
        // entries.
        const auto home = folder / std::to_string(index) / "home",
                   system = folder / std::to_string(index) / "system";
        ++index;
        // The entry under test takes the id org.example.Tool in the first folder; the system
        // folder holds a readable entry of the same id.
        const auto skipped = home / "applications/org.example.Tool.desktop";
        std::filesystem::create_directories(skipped.parent_path());
        entry.make(skipped);
        write(home / "applications/org.example.Calc.desktop", applicationEntry("calc"));
        // The entry of the same id in a later folder stands in for the skipped one.
        write(system / "applications/org.example.Tool.desktop", applicationEntry("tool"));

        // Captures only warnings logged while it lives, so each case sees just its own scan's
        // lines.
        ModuleLogCapture warnings(LogLevel::warning);
        // Home is scanned before system, so home's entries win where they are readable.
        auto entries = scan({ home.string(), system.string() }, { skipped, skipped.string() + ".fifo" });
        EXPECT_EQ(bundleIdentifierFor("calc", entries), "org.example.Calc");
        // "tool" comes from the system folder, which shows the refused home entry did not take its
        // id.
        EXPECT_EQ(bundleIdentifierFor("tool", entries), "org.example.Tool");
        EXPECT_EQ(bundleIdentifierFor("oversized", entries), std::nullopt);
        const auto lines = warnings.capture().messages();
        // A case with a reason expects exactly one line naming the skipped path; the dangling link
        // expects none.
        if (entry.reason)
            EXPECT_EQ(lines, std::vector<std::string> { skippedLine(1, skipped, *entry.reason) });
        else
            EXPECT_TRUE(lines.empty());
    }

    // However many are skipped, the scan says so once.
    const auto applications = folder / "many/applications";
    std::filesystem::create_directories(applications);
    std::vector<std::filesystem::path> fifos;
    // Twenty FIFOs in one folder, each of which would block a plain read.
    for (int i = 0; i < 20; ++i) {
        fifos.push_back(applications / ("org.example.Fifo" + std::to_string(i) + ".desktop"));
        makeFifo(fifos.back());
    }
    write(applications / "org.example.Calc.desktop", applicationEntry("calc"));
    ModuleLogCapture warnings(LogLevel::warning);
    auto entries = scan({ applications.parent_path().string() }, fifos);
    EXPECT_EQ(bundleIdentifierFor("calc", entries), "org.example.Calc");
    const auto lines = warnings.capture().messages();
    // ASSERT checks the size first, so lines[0] below is never read from an empty vector.
    ASSERT_EQ(lines.size(), 1u);
    // Only the count at the start is checked, since the first path named depends on the
    // directory's iteration order.
    EXPECT_TRUE(lines[0].starts_with("Skipped 20 desktop entries, ")) << lines[0];
}
