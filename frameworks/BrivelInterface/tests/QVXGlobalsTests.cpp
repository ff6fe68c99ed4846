/*
 * Tests QVXGlobals, two settings kept in shared-defaults.json under the store's config folder. It
 * covers defaults without a file, values written by another process, updating each value without
 * touching the other, and values of the wrong JSON type. It also covers a damaged file that reads
 * as defaults until the next write sets it aside, and a write that cannot be stored. Each test has
 * its own temporary XDG home.
 */
#include "frameworks/BrivelInterface/QVXGlobals.h"

#include "frameworks/BrivelInterface/tests/support/TemporaryXDGHome.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ModuleLogCapture.h"

#include <gtest/gtest.h>

#include <fstream>

using BrivelInterface::QVXGlobals;
using BrivelInterface::testing::TemporaryXDGHome;
using platform::testing::ChildProcess;
using platform::testing::ModuleLogCapture;
using platform::foundation::Date;
using Tracewell::LogLevel;

namespace {

// Writes raw text at the settings path, creating its folder first. Tests use it to plant contents
// the setters would never write.
void writeSettings(const std::string& text)
{
    std::filesystem::create_directories(QVXGlobals::settingsFilePath().parent_path());
    std::ofstream(QVXGlobals::settingsFilePath(), std::ios::binary) << text;
}

} // namespace

TEST(QVXGlobals, ReadsDefaultsWithoutASettingsFile)
{
    TemporaryXDGHome home;
    // The file lives under the temporary home's config folder, in brivel/.
    EXPECT_EQ(QVXGlobals::settingsFilePath(), home.config() / "brivel" / "shared-defaults.json");
    EXPECT_FALSE(QVXGlobals::isBrivelSearchExtensionAccessibilityAllowed());
    EXPECT_EQ(QVXGlobals::brivelExtensionTurnedOffUntilDate(), std::nullopt);
}

TEST(QVXGlobals, ValuesWrittenByAnotherProcessSurviveItsEnd)
{
    TemporaryXDGHome home;
    // The child sets the flag to 1 and the date to 800000000.5, then exits. The reads below see
    // those values through the file.
    auto writer = ChildProcess::start({ SETTINGS_WRITER_PATH, "set-globals", "1", "800000000.5" });
    ASSERT_EQ(writer->exitCode(), 0) << writer->errorOutput();
    EXPECT_TRUE(QVXGlobals::isBrivelSearchExtensionAccessibilityAllowed());
    EXPECT_EQ(QVXGlobals::brivelExtensionTurnedOffUntilDate(), Date(800000000.5));
}

TEST(QVXGlobals, EachValueIsStoredWithoutDisturbingTheOther)
{
    TemporaryXDGHome home;
    // The date is set first, then the flag, so the flag's write must keep the date.
    QVXGlobals::setBrivelExtensionTurnedOffUntilDate(Date(1000));
    QVXGlobals::setIsBrivelSearchExtensionAccessibilityAllowed(true);
    EXPECT_EQ(QVXGlobals::brivelExtensionTurnedOffUntilDate(), Date(1000));

    // A negative, fractional date reads back exactly. nullopt removes the date and leaves the flag
    // true.
    QVXGlobals::setBrivelExtensionTurnedOffUntilDate(Date(-5.25));
    EXPECT_EQ(QVXGlobals::brivelExtensionTurnedOffUntilDate(), Date(-5.25));
    QVXGlobals::setBrivelExtensionTurnedOffUntilDate(std::nullopt);
    EXPECT_EQ(QVXGlobals::brivelExtensionTurnedOffUntilDate(), std::nullopt);
    EXPECT_TRUE(QVXGlobals::isBrivelSearchExtensionAccessibilityAllowed());

    QVXGlobals::setIsBrivelSearchExtensionAccessibilityAllowed(false);
    EXPECT_FALSE(QVXGlobals::isBrivelSearchExtensionAccessibilityAllowed());
}

TEST(QVXGlobals, ValuesOfTheWrongKindReadAsDefaults)
{
    // Strings, numbers, null, arrays and objects where a bool or a date value is expected all read
    // as false and no date.
    const char* cases[] = {
        R"({"isBrivelSearchExtensionAccessibilityAllowed": "true", "brivelExtensionTurnedOffUntilDate": "tomorrow"})",
        R"({"isBrivelSearchExtensionAccessibilityAllowed": 1, "brivelExtensionTurnedOffUntilDate": null})",
        R"({"isBrivelSearchExtensionAccessibilityAllowed": null, "brivelExtensionTurnedOffUntilDate": [1]})",
        R"({"isBrivelSearchExtensionAccessibilityAllowed": {}, "brivelExtensionTurnedOffUntilDate": 1e999})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        TemporaryXDGHome home;
        writeSettings(text);
        EXPECT_FALSE(QVXGlobals::isBrivelSearchExtensionAccessibilityAllowed());
        EXPECT_EQ(QVXGlobals::brivelExtensionTurnedOffUntilDate(), std::nullopt);
    }
}

TEST(QVXGlobals, ADamagedFileReadsAsDefaultsWithOneWarningUntilTheNextWrite)
{
    TemporaryXDGHome home;
    ModuleLogCapture log;
    // The text is cut inside a key, so it is not valid JSON, and the flag reads false although the
    // text begins with true.
    const std::string damaged = R"({"isBrivelSearchExtensionAccessibilityAllowed": true, "brivelExtensionTurnedOff)";
    writeSettings(damaged);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(QVXGlobals::isBrivelSearchExtensionAccessibilityAllowed());
        EXPECT_EQ(QVXGlobals::brivelExtensionTurnedOffUntilDate(), std::nullopt);
    }
    // Six reads give one warning.
    EXPECT_EQ(log.count(LogLevel::warning), 1u);

    // The write starts from defaults. The date is stored, and the flag, true in the damaged text,
    // stays false. The damaged bytes are kept in "<path>.corrupt".
    QVXGlobals::setBrivelExtensionTurnedOffUntilDate(Date(42));
    EXPECT_EQ(QVXGlobals::brivelExtensionTurnedOffUntilDate(), Date(42));
    EXPECT_FALSE(QVXGlobals::isBrivelSearchExtensionAccessibilityAllowed());
    std::ifstream aside(QVXGlobals::settingsFilePath().string() + ".corrupt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), damaged);
}

TEST(QVXGlobals, AWriteThatCannotBeStoredIsLoggedAndChangesNothing)
{
    TemporaryXDGHome home;
    ModuleLogCapture log;
    auto path = QVXGlobals::settingsFilePath();
    std::filesystem::create_directories(path.parent_path());
    // A link that names itself cannot be opened. The setter logs one error, the link stays, and
    // the read still gives the default.
    std::filesystem::create_symlink(path.filename(), path);

    QVXGlobals::setIsBrivelSearchExtensionAccessibilityAllowed(true);
    EXPECT_EQ(log.count(LogLevel::error), 1u);
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_FALSE(QVXGlobals::isBrivelSearchExtensionAccessibilityAllowed());
}
