/*
 * Tests RotatingFileDestination. It covers one timestamped line per message, and refusing a link,
 * FIFO or folder in the current file's place with a single warning to the destinations beside it.
 * It covers close-on-exec on the open file, listing only regular files, the size and count bounds
 * with newest-first order, and counting bytes an earlier run left. It also covers cutting an
 * overlong message at a character boundary, and whole lines from concurrent threads. Each test
 * works inside its own temporary XDG home.
 */
#include "frameworks/BrivelInterface/RotatingFileDestination.h"

#include "frameworks/BrivelInterface/tests/support/TemporaryXDGHome.h"
#include "logging/Logger.h"
#include "platform/testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using BrivelInterface::RotatingFileDestination;
using BrivelInterface::testing::TemporaryXDGHome;
using platform::testing::ChildProcess;
using Tracewell::LogLevel;

namespace {

// Splits on newlines and drops them; a last line with no newline is still returned.
std::vector<std::string> linesOf(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Reads the whole file as bytes, so the tests can compare exact contents, including a missing or
// final newline.
std::string contentsOf(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

// Whether the bytes are well-formed UTF-8 (lead bytes followed by the right
// number of continuation bytes).
bool isUTF8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
        // 11110xxx gives 4. Anything else, such as a continuation byte where a lead should be,
        // gives 0 and fails. For example, 0xC3 >> 5 is 0x6, so 2 bytes.
        std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
        // A sequence cut off by the end of the text fails here. A cut through the middle of a
        // character leaves exactly that.
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

// The number after the last space is parsed, so a line ending "message 17" gives 17.
int messageNumber(const std::string& line)
{
    return std::stoi(line.substr(line.rfind(' ') + 1));
}

} // namespace

TEST(RotatingFileDestination, WritesOneTimestampedLinePerMessage)
{
    TemporaryXDGHome home;
    // Uses default limits. No file exists until the first line.
    auto files = std::make_shared<RotatingFileDestination>(home.state() / "logs", "demo");
    // The system "demo.sub" appears in brackets on each line. The file name comes from the
    // destination's name, "demo".
    auto logger = Tracewell::Logger::create("demo.sub", { files });
    logger->log(LogLevel::info, "hello");
    logger->log(LogLevel::error, "two\nlines");

    ASSERT_EQ(files->files(), (std::vector<std::filesystem::path> { home.state() / "logs" / "demo.log" }));
    auto lines = linesOf(files->files()[0]);
    // The newline arrives escaped: one call, one line.
    ASSERT_EQ(lines.size(), 2u);
    // UTC time with three digits of milliseconds and a Z, then the level, the system in brackets,
    // and the message.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z info \[demo\.sub\]: hello)")))
        << lines[0];
    // In the raw pattern, \\n matches a literal backslash followed by n.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\S+ error \[demo\.sub\]: two\\nlines)"))) << lines[1];
}

namespace {

// Records the lines it receives, as a console beside the files would.
class Recorder final : public Tracewell::LoggerDestination {
public:
    std::string identifier() const override { return "recorder"; }
    LogLevel minimumLogLevel() const override { return LogLevel::verbose; }
    // Records "<system> <raw level> <message>". The later checks read 1 as info and 3 as warning.
    // It is locked because loggers may call it from several threads.
    void log(const Tracewell::AnyLogger& logger, LogLevel level, std::string_view message) override
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(logger.system() + " " + std::to_string(Tracewell::rawValue(level)) + " " + std::string(message));
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace

// Regression: a symbolic link in the current file's place had its target
// appended to, and a FIFO there blocked the logging call until a reader came.
TEST(RotatingFileDestination, RefusesALinkOrAFifoInTheCurrentFilesPlaceAndSaysSoOnceBesideIt)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& current, const std::filesystem::path& elsewhere)> place;
    };
    // Set by the "fifo with a reader" case and closed at the end of that iteration; it stays -1
    // for the other cases.
    int reader = -1;
    const Case cases[] = {
        { "link to a file", [](const auto& current, const auto& elsewhere) {
             std::ofstream(elsewhere) << "precious\n";
             std::filesystem::create_symlink(elsewhere, current);
         } },
        { "dangling link", [](const auto& current, const auto& elsewhere) {
             std::filesystem::create_symlink(elsewhere, current);
         } },
        { "fifo", [](const auto& current, const auto&) { ASSERT_EQ(::mkfifo(current.c_str(), 0600), 0); } },
        { "fifo with a reader", [&reader](const auto& current, const auto&) {
             ASSERT_EQ(::mkfifo(current.c_str(), 0600), 0);
             // O_NONBLOCK lets the read end open without a writer. With a reader present, a
             // non-blocking open for writing would succeed, so the refusal cannot rest on the open
             // failing.
             reader = ::open(current.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             ASSERT_GE(reader, 0);
         } },
        { "folder", [](const auto& current, const auto&) { std::filesystem::create_directory(current); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryXDGHome home;
        const auto folder = home.state() / "logs";
        std::filesystem::create_directories(folder);
        const auto current = folder / "demo.log";
        const auto elsewhere = home.state() / "elsewhere.txt";
        c.place(current, elsewhere);
        auto beside = std::make_shared<Recorder>();
        // The recorder serves twice: it is one of the logger's destinations, and it is among the
        // others the file destination warns through.
        auto files = std::make_shared<RotatingFileDestination>(folder, "demo", RotatingFileDestination::Limits {},
            Tracewell::LoggerDestinationList { beside });
        auto logger = Tracewell::Logger::create("demo", { beside, files });

        // On a thread of its own, so that a call that blocks shows as a
        // deadline passed rather than a test that hangs.
        auto logging = std::async(std::launch::async, [&] {
            for (int i = 0; i < 3; ++i)
                logger->log(LogLevel::info, "line " + std::to_string(i));
        });
        ASSERT_EQ(logging.wait_for(std::chrono::seconds(20)), std::future_status::ready);

        // Once, as a warning, besides the three lines themselves.
        auto lines = beside->lines();
        ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0], "demo 1 line 0");
        // A prefix test, since rfind from 0 only matches at the start. Level 3 is the warning, and
        // it names the current file's path.
        EXPECT_EQ(lines[1].rfind("demo 3 The log file " + current.string() + " is not a regular file", 0), 0u) << lines[1];
        // Nothing is listed, because files() skips the link, the FIFO and the folder.
        EXPECT_TRUE(files->files().empty());
        // With a link to a file, the target must still hold only its first line. With a dangling
        // link, nothing may have been created at the target.
        if (std::filesystem::exists(elsewhere))
            EXPECT_EQ(contentsOf(elsewhere), "precious\n");
        else
            EXPECT_FALSE(std::filesystem::exists(elsewhere));

        // Once a regular file can be written again, lines go there.
        std::filesystem::remove(current);
        // With the path free again, the next line opens a regular file there.
        logger->log(LogLevel::info, "back");
        ASSERT_EQ(files->files(), (std::vector<std::filesystem::path> { current }));
        EXPECT_EQ(linesOf(current).size(), 1u);
        // There is no new warning: the earlier four entries plus "back".
        EXPECT_EQ(beside->lines().size(), 5u);
        if (reader >= 0) {
            char byte;
            // A read of 0, meaning no writer is left, or -1, meaning the FIFO is empty, shows that
            // no byte reached the FIFO.
            EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing was written into the FIFO";
            ::close(reader);
            reader = -1;
        }
    }
}

// The current file stays open between lines; a program this process starts
// (the store's assistant, a browser) must not inherit it: it could write into
// the log, and would keep a rotated file's space taken after its removal.
TEST(RotatingFileDestination, KeepsItsOpenFileFromTheProgramsTheProcessStarts)
{
    TemporaryXDGHome home;
    auto files = std::make_shared<RotatingFileDestination>(home.state() / "logs", "demo");
    // One line opens the current file, and the destination keeps it open afterwards.
    Tracewell::Logger::create("demo", { files })->log(LogLevel::info, "the file is open now");
    ASSERT_EQ(files->files().size(), 1u);
    // A file opened without close-on-exec, which the child does inherit: the
    // listing shows what a child holds.
    const auto inherited = home.state() / "inherited.txt";
    int control = ::open(inherited.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(control, 0);

    // The child lists its own descriptors. Each /proc/self/fd entry is a link shown with its
    // target, so inherited files appear by path.
    auto child = ChildProcess::start({ "/bin/ls", "-l", "/proc/self/fd/" });
    // The control file is closed only after exitCode returns, so it was open while the child ran.
    const int exitCode = child->exitCode();
    ::close(control);

    ASSERT_EQ(exitCode, 0) << child->errorOutput();
    const auto listing = child->output();
    EXPECT_NE(listing.find(inherited.string()), std::string::npos) << listing;
    // The log file's path must be missing from the child's listing.
    EXPECT_EQ(listing.find(files->files()[0].string()), std::string::npos) << listing;
}

// The files listed for an issue report never include what a link in a
// rotated file's place points to.
TEST(RotatingFileDestination, ListsOnlyRegularFiles)
{
    TemporaryXDGHome home;
    // The folder is home.state() itself, so the link below sits exactly where the first rotated
    // file would go.
    auto files = std::make_shared<RotatingFileDestination>(home.state(), "demo", RotatingFileDestination::Limits { 512, 3 });
    Tracewell::Logger::create("demo", { files })->log(LogLevel::info, "current");
    std::ofstream(home.state() / "secret.txt") << "not a log\n";
    // A link named like the first rotated file, pointing at a file that is not a log.
    std::filesystem::create_symlink(home.state() / "secret.txt", home.state() / "demo.1.log");
    EXPECT_EQ(files->files(), (std::vector<std::filesystem::path> { home.state() / "demo.log" }));
}

TEST(RotatingFileDestination, KeepsTheTotalSizeWithinItsBoundAndListsNewestFirst)
{
    TemporaryXDGHome home;
    // Each line is about 50 bytes: a 24-byte timestamp, " info [demo]: ", "message n" and a
    // newline. 400 lines come to about 20 KB, far over 3 × 512, so the files rotate many times.
    RotatingFileDestination::Limits limits { 512, 3 };
    auto files = std::make_shared<RotatingFileDestination>(home.state() / "logs", "demo", limits);
    auto logger = Tracewell::Logger::create("demo", { files });
    constexpr int kMessages = 400;
    for (int i = 0; i < kMessages; ++i)
        logger->log(LogLevel::info, "message " + std::to_string(i));

    auto listed = files->files();
    // Exactly three files remain; the older ones beyond the count were removed.
    ASSERT_EQ(listed.size(), limits.maximumFileCount);
    // Counts every entry in the folder, not only the listed ones, so a leftover temporary or extra
    // file would also fail.
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home.state() / "logs")) {
        ++entries;
        EXPECT_LE(std::filesystem::file_size(entry.path()), limits.maximumFileSize) << entry.path();
    }
    EXPECT_EQ(entries, limits.maximumFileCount);
    // Newest first: the last message ends the first file, and every file
    // holds only messages older than those of the file before it.
    EXPECT_EQ(messageNumber(linesOf(listed[0]).back()), kMessages - 1);
    for (std::size_t k = 1; k < listed.size(); ++k)
        EXPECT_LT(messageNumber(linesOf(listed[k]).back()), messageNumber(linesOf(listed[k - 1]).front()));
}

TEST(RotatingFileDestination, CountsWhatAnEarlierRunLeftInTheCurrentFile)
{
    TemporaryXDGHome home;
    // A 40-byte message makes a 79-byte line (24 + 1 + 4 + 1 + 7 + 1 + 40 + 1). The first run
    // writes five of them: 395 bytes, within 400.
    RotatingFileDestination::Limits limits { 400, 2 };
    {
        auto before = std::make_shared<RotatingFileDestination>(home.state(), "demo", limits);
        auto logger = Tracewell::Logger::create("demo", { before });
        for (int i = 0; i < 5; ++i)
            logger->log(LogLevel::info, std::string(40, 'a'));
    }
    auto after = std::make_shared<RotatingFileDestination>(home.state(), "demo", limits);
    auto logger = Tracewell::Logger::create("demo", { after });
    // The second destination must count the 395 bytes already there. The first "b" line would make
    // 474, so it rotates first. Without that count, five more lines would bring the file to 790
    // bytes.
    for (int i = 0; i < 5; ++i)
        logger->log(LogLevel::info, std::string(40, 'b'));
    for (const auto& path : after->files())
        EXPECT_LE(std::filesystem::file_size(path), limits.maximumFileSize);
    // Two files: the earlier run's "a" lines, now in demo.1.log, and the new "b" lines.
    EXPECT_EQ(after->files().size(), 2u);
}

TEST(RotatingFileDestination, CutsAMessageLongerThanAFileWithoutSplittingACharacter)
{
    const std::pair<const char*, std::string> cases[] = {
        { "ascii", std::string(3000, 'x') },
        { "two-byte", [] { std::string s; for (int i = 0; i < 1000; ++i) s += "\xC3\xA9"; return s; }() },
        { "three-byte", [] { std::string s; for (int i = 0; i < 1000; ++i) s += "\xE2\x82\xAC"; return s; }() },
        { "four-byte", [] { std::string s; for (int i = 0; i < 1000; ++i) s += "\xF0\x9F\x9A\xA8"; return s; }() },
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        TemporaryXDGHome home;
        // One file of 300 bytes and no rotated copies. The messages are 2000 to 4000 bytes, so
        // every line must be cut.
        auto files = std::make_shared<RotatingFileDestination>(home.state(), "demo", RotatingFileDestination::Limits { 300, 1 });
        Tracewell::Logger::create("demo", { files })->log(LogLevel::warning, message);
        auto text = contentsOf(home.state() / "demo.log");
        // The cut may step back up to three bytes to reach a character boundary, so the file may
        // fall short of 300 by a few bytes.
        EXPECT_LE(text.size(), 300u);
        EXPECT_GT(text.size(), 290u);
        // The line still ends with its newline: the message is cut, not the terminator.
        EXPECT_EQ(text.back(), '\n');
        EXPECT_TRUE(isUTF8(text));
    }
}

TEST(RotatingFileDestination, LinesOfConcurrentLoggersStayWhole)
{
    TemporaryXDGHome home;
    // 4096 bytes × 50 files is far more than 400 lines of about 58 bytes, so no file is removed
    // and every line can be counted.
    auto files = std::make_shared<RotatingFileDestination>(home.state(), "demo", RotatingFileDestination::Limits { 4096, 50 });
    auto logger = Tracewell::Logger::create("demo", { files });
    constexpr int kThreads = 4;
    constexpr int kMessages = 100;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kMessages; ++i)
                    logger->log(LogLevel::info, "thread " + std::to_string(t) + " message " + std::to_string(i));
            });
        }
    }
    std::size_t total = 0;
    // A line mixed with another thread's line, or split across two, would fail this pattern.
    std::regex whole(R"(\S+ info \[demo\]: thread \d message \d+)");
    for (const auto& path : files->files()) {
        EXPECT_LE(std::filesystem::file_size(path), 4096u);
        for (const auto& line : linesOf(path)) {
            EXPECT_TRUE(std::regex_match(line, whole)) << line;
            ++total;
        }
    }
    // 4 × 100 = 400 lines in all, with no line lost across rotations.
    EXPECT_EQ(total, static_cast<std::size_t>(kThreads * kMessages));
}
