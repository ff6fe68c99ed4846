/*
 * Tests that LoggerConfigurator gives the module logger files under
 * stateHome()/brivel/logs/<folder>/, and that LoggerFileManager lists those same files as file
 * URLs. It also checks that odd system names cannot place files outside the logs folder, and how
 * fileURL percent-encodes a path.
 */
#include "frameworks/BrivelInterface/LoggerConfigurator.h"

#include "frameworks/BrivelInterface/LoggerFileManager.h"
#include "frameworks/BrivelInterface/RotatingFileDestination.h"
#include "frameworks/BrivelInterface/tests/support/TemporaryXDGHome.h"
#include "logging/Logger.h"

#include <gtest/gtest.h>

#include <fstream>

using BrivelInterface::fileURL;
using BrivelInterface::LoggerConfigurator;
using BrivelInterface::LoggerFileManager;
using BrivelInterface::testing::TemporaryXDGHome;
using platform::foundation::URL;

namespace {

// Puts the module logger back after a test that replaced it.
class ModuleLoggerRestorer {
public:
    ~ModuleLoggerRestorer() { Tracewell::Logger::setModule(m_previous); }

private:
    // Captured when the restorer is built, before the test replaces the module logger. The
    // destructor puts it back, so later tests see the original.
    std::shared_ptr<Tracewell::Logger> m_previous = Tracewell::Logger::module();
};

} // namespace

TEST(LoggerConfigurator, ModuleLoggerWritesTheFilesThatLoggerFileManagerLists)
{
    TemporaryXDGHome home;
    ModuleLoggerRestorer restorer;
    LoggerConfigurator::setupModuleLogger("brivel-extension");
    EXPECT_EQ(Tracewell::Logger::module()->system(), "brivel-extension");
    Tracewell::Logger::module()->log(Tracewell::LogLevel::info, "--- version 1.0.0 ---");

    // With system "brivel-extension" the file is logs/brivel-extension/brivel-extension.log.
    auto file = home.state() / "brivel" / "logs" / "brivel-extension" / "brivel-extension.log";
    EXPECT_EQ(LoggerFileManager::getSortedLogFiles(), (std::vector<URL> { fileURL(file) }));
    // The stream stays open, so the second getline below reads the line the sub-logger appends
    // after the first.
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    EXPECT_NE(line.find("info [brivel-extension]: --- version 1.0.0 ---"), std::string::npos) << line;
    // Sub-loggers of the module logger write to the same files.
    Tracewell::Logger::module()->subLogger("observer", {}, true)->log(Tracewell::LogLevel::info, "sub");
    std::getline(in, line);
    EXPECT_NE(line.find("[brivel-extension.observer]: sub"), std::string::npos) << line;
}

TEST(LoggerConfigurator, SystemNamesNeverLeadOutOfTheLogsFolder)
{
    for (const char* system : { "../escape", "a/b", "..", "" }) {
        SCOPED_TRACE(system);
        TemporaryXDGHome home;
        ModuleLoggerRestorer restorer;
        LoggerConfigurator::setupModuleLogger(system);
        Tracewell::Logger::module()->log(Tracewell::LogLevel::info, "line");
        auto logs = std::filesystem::weakly_canonical(home.state() / "brivel" / "logs");
        auto listed = LoggerConfigurator::logFiles()->files();
        ASSERT_EQ(listed.size(), 1u);
        // weakly_canonical resolves "..", so a file placed outside would show a different
        // grandparent folder.
        EXPECT_EQ(std::filesystem::weakly_canonical(listed[0]).parent_path().parent_path(), logs);
    }
}

TEST(LoggerFileManager, FileURLsPercentEncodeThePath)
{
    // Space, "%", "#", "?" and bytes outside ASCII are percent-encoded byte by byte; "/" is kept.
    const std::pair<const char*, const char*> cases[] = {
        { "/var/log/a.log", "file:///var/log/a.log" },
        { "/tmp/a b/c.log", "file:///tmp/a%20b/c.log" },
        { "/tmp/\xC3\xBC.log", "file:///tmp/%C3%BC.log" },
        { "/tmp/100%/#?.log", "file:///tmp/100%25/%23%3F.log" },
    };
    for (const auto& [path, url] : cases)
        EXPECT_EQ(fileURL(path).absoluteString(), url);
}
