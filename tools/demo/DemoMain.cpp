// brivel-demo: the program's start-up on a simulated desktop, in which a
// Chrome window types a query into its address field one key at a time,
// moves, and then loses the field's focus. The panel follows as it would on
// a real desktop. With a display the panel is a real window; without one
// each step is drawn into a PNG picture (the simulated window and field,
// and the panel where it stands), whose path is printed.
//
// Needs a session bus and the store service on it (tools/demo/demo.sh
// starts both).

#include "BrivelExtension/app/AppDelegate.h"

#include "BrivelExtension/panel/ui/QtPanelWindow.h"

#include "frameworks/BrivelInterface/QVXFullSizeContentWindow.h"
#include "platform/accessibility/inmemory/InMemoryDesktop.h"
#include "platform/dispatch/qt/QtMainQueue.h"
#include "platform/foundation/CharacterCount.h"
#include "platform/workspace/inmemory/InMemoryWorkspace.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using platform::accessibility::AXUIElement;
using platform::foundation::CGPoint;
using platform::foundation::CGRect;
using platform::foundation::CGSize;

constexpr pid_t kChromePid = 4242;
// The offscreen display: tall enough for a panel of 14 rows beside the field.
constexpr int kOffscreenWidth = 1280;
constexpr int kOffscreenHeight = 1280;
// Between steps, so that a person can follow them.
constexpr auto kPause = 1500ms;
// How much longer a step waits for the program to follow it.
constexpr auto kLongestWait = 30s;
// Each key is a step of its own, with a pause and a picture: a longer query
// would run for minutes and fill the folder.
constexpr std::size_t kLongestQuery = 100;
// Of the typed text in a picture's name, within any file system's limit.
constexpr std::size_t kLongestNameText = 60;

struct Options {
    std::string query = "photo";
    std::filesystem::path out;
};

bool isUtf8Continuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

std::size_t characterCount(const std::string& text)
{
    return std::size_t(std::count_if(text.begin(), text.end(), [](char byte) { return !isUtf8Continuation(byte); }));
}

// The folder the pictures go to, made now: a folder that cannot be used is
// better said before the demo starts than after its first step.
bool prepareFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error && ::access(folder.c_str(), W_OK) != 0)
        error = std::error_code(errno, std::generic_category());
    if (error)
        std::cerr << "brivel-demo: cannot write pictures to " << folder.string() << ": " << error.message() << "\n";
    return !error;
}

std::optional<Options> parseOptions(int argc, char** argv)
{
    Options options;
    for (int index = 1; index < argc; ++index) {
        std::string option = argv[index];
        if ((option == "--query" || option == "--out") && index + 1 < argc) {
            if (option == "--query")
                options.query = argv[++index];
            else
                options.out = argv[++index];
        } else {
            std::cerr << "usage: brivel-demo [--query TEXT] [--out FOLDER]\n";
            return std::nullopt;
        }
    }
    if (options.query.empty()) {
        std::cerr << "brivel-demo: the query is empty\n";
        return std::nullopt;
    }
    if (characterCount(options.query) > kLongestQuery) {
        std::cerr << "brivel-demo: the query has " << characterCount(options.query) << " characters; at most "
                  << kLongestQuery << ", as each is typed and drawn one at a time\n";
        return std::nullopt;
    }
    if (!options.out.empty() && !prepareFolder(options.out))
        return std::nullopt;
    return options;
}

// Without a display (or when asked for the plain offscreen platform), an
// offscreen display of the demo's size; Qt's own default is small. Returns
// the file that describes it, which Qt reads when the application is made.
std::optional<std::filesystem::path> useOffscreenDisplayWhenThereIsNone()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    if (platform ? std::string(platform) != "offscreen" : display)
        return std::nullopt;
    std::string pattern = (std::filesystem::temp_directory_path() / "brivel-demo-screen-XXXXXX").string();
    int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return std::nullopt;
    }
    ::close(descriptor);
    std::ofstream(pattern) << R"({"screens":[{"name":"demo","x":0,"y":0,"width":)" << kOffscreenWidth
                           << R"(,"height":)" << kOffscreenHeight << "}]}";
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + pattern).c_str(), 1);
    return pattern;
}

platform::foundation::CGRect cgRect(const QRect& rect)
{
    return { { double(rect.x()), double(rect.y()) }, { double(rect.width()), double(rect.height()) } };
}

// Chrome on the simulated desktop: a standard window whose address field
// has the focus.
struct SimulatedChrome {
    // Present once launched.
    std::optional<AXUIElement> window;
    std::optional<AXUIElement> omnibox;
    std::optional<AXUIElement> page;
    CGRect windowFrame { { 140, 60 }, { 1000, 680 } };
    CGRect fieldFrame { { 240, 90 }, { 600, 30 } };
    std::string text;
};

class Demo {
public:
    Demo(Options options, bool offscreen)
        : m_options(std::move(options))
        , m_offscreen(offscreen)
    {
        // The simulated desktop has the display's screens, so the panel
        // stands where the frame rules put it.
        std::vector<platform::workspace::Screen> screens;
        for (auto* screen : QGuiApplication::screens())
            screens.push_back({ cgRect(screen->geometry()), cgRect(screen->availableGeometry()), screen->devicePixelRatio() });
        m_workspace->setScreens(screens);
    }

    void run()
    {
        m_delegate = std::make_unique<BrivelExtension::AppDelegate>(BrivelExtension::AppDelegate::Environment {
            .queue = m_queue,
            .accessibility = platform::accessibility::Accessibility(m_accessibility),
            .workspace = platform::workspace::Workspace(m_workspace, m_queue),
            .notificationCenter = platform::notifications::DistributedNotificationCenter::defaultCenter() });
        m_delegate->applicationDidFinishLaunching();
        printActions();
        printPanel();
        launchChrome();

        for (std::size_t length = 1; length <= m_options.query.size(); ++length) {
            // One key per character, never part of one.
            if (length < m_options.query.size() && isUtf8Continuation(m_options.query[length]))
                continue;
            std::string typed = m_options.query.substr(0, length);
            // Short texts are not searched; whatever the program does with
            // them, the next key follows.
            const auto expect
                = platform::foundation::characterCount(typed)
                    >= BrivelExtension::BrivelExtensionManager::kMinimumQueryLength
                ? Expect::outcome
                : Expect::nothing;
            m_steps.push_back({ [this, typed] {
                m_chrome.text = typed;
                m_accessibility->setValue(*m_chrome.omnibox, typed);
                std::cout << "typed \"" << typed << "\"" << std::endl;
            }, "typed-" + typed, expect });
        }
        m_steps.push_back({ [this] {
            m_chrome.windowFrame.origin = { 60, 120 };
            m_chrome.fieldFrame.origin = { 160, 150 };
            setFrame(*m_chrome.omnibox, m_chrome.fieldFrame);
            m_accessibility->moveWindow(*m_chrome.window, m_chrome.windowFrame.origin);
            std::cout << "moved the window" << std::endl;
        }, "moved", Expect::nothing });
        m_steps.push_back({ [this] {
            m_accessibility->focusElement(*m_chrome.page);
            m_chrome.text.clear();
            std::cout << "the address field lost the focus" << std::endl;
        }, "focus-lost", Expect::hide });
        m_queue.asyncAfter(m_queue.now() + kPause, [this] { startStep(); });
        QApplication::exec();
        m_rowsSubscription = {};
        m_delegate.reset();
    }

private:
    // Says each of the manager's window actions before the panel acts on it.
    void printActions()
    {
        auto& manager = *m_delegate->brivelExtensionManager();
        auto apply = manager.onWindowAction;
        manager.onWindowAction = [this, apply](const BrivelExtension::BrivelExtensionManager::WindowAction& action) {
            m_lastAction = action;
            ++m_actions;
            if (const auto* show = std::get_if<BrivelExtension::BrivelExtensionManager::Show>(&action))
                std::cout << "search \"" << show->query << "\": " << show->applications.size()
                          << " results, the panel is to show them" << std::endl;
            else
                std::cout << "the panel is to hide" << std::endl;
            if (apply)
                apply(action);
        };
    }

    // Says when the panel's window appears or goes, and which rows it shows.
    void printPanel()
    {
        auto& windowController = m_delegate->windowController();
        m_panelEvents.window = windowController.window();
        m_panelEvents.window->installEventFilter(&m_panelEvents);
        auto& list = m_delegate->extensionMainViewModel()->searchedApplicationsVStackViewModel();
        m_rowsSubscription = list.searchedApplications.publisher().sink([this](const auto& rows) {
            if (rows.empty() || rows == m_printedRows)
                return;
            m_printedRows = rows;
            std::cout << "panel rows:" << std::endl;
            int index = 0;
            for (const auto& row : rows)
                std::cout << "row " << ++index << ": " << row.subtitle << " - " << row.title << std::endl;
        });
    }

    struct PanelEvents : QObject {
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Show) {
                const QRect frame = window->geometry();
                std::cout << "panel shown at (" << frame.x() << ", " << frame.y() << "), " << frame.width() << " x "
                          << frame.height() << std::endl;
            } else if (event->type() == QEvent::Hide) {
                std::cout << "panel hidden" << std::endl;
            } else if (event->type() == QEvent::Move && window->isVisible()) {
                std::cout << "panel moved to (" << window->x() << ", " << window->y() << ")" << std::endl;
            }
            return false;
        }
        QWidget* window = nullptr;
    };

    void setFrame(const AXUIElement& element, const CGRect& frame)
    {
        m_accessibility->setAttribute(element, "AXPosition", frame.origin);
        m_accessibility->setAttribute(element, "AXSize", frame.size);
    }

    void launchChrome()
    {
        m_workspace->launch({ .processIdentifier = kChromePid,
            .bundleIdentifier = "com.google.Chrome",
            .localizedName = "Google Chrome" });
        m_accessibility->addApplication(kChromePid);
        m_chrome.window = m_accessibility->addWindow(kChromePid, m_chrome.windowFrame);
        m_accessibility->setAttribute(*m_chrome.window, "AXSubrole", std::string("AXStandardWindow"));
        setFrame(*m_chrome.window, m_chrome.windowFrame);
        m_chrome.omnibox = m_accessibility->addElement(*m_chrome.window, "AXTextField");
        m_accessibility->setAttribute(*m_chrome.omnibox, "AXKeyShortcutsValue", std::string("\xe2\x8c\x98L"));
        m_accessibility->setAttribute(*m_chrome.omnibox, "AXValue", std::string());
        setFrame(*m_chrome.omnibox, m_chrome.fieldFrame);
        m_chrome.page = m_accessibility->addElement(*m_chrome.window, "AXWebArea");
        m_accessibility->focusWindow(*m_chrome.window);
        m_accessibility->focusElement(*m_chrome.omnibox);
        m_workspace->activate(kChromePid);
        std::cout << "Google Chrome is in front, its address field focused" << std::endl;
    }

    // What a step waits for before its picture (and the next step): the
    // outcome of the search for the step's text, the panel hidden, or
    // nothing but the pause. On a busy machine a search can take longer than
    // the pause; the pictures should still show each step's outcome.
    enum class Expect { nothing, outcome, hide };
    struct Step {
        std::function<void()> act;
        std::string name;
        Expect expect;
    };

    void startStep()
    {
        if (m_step == m_steps.size()) {
            QApplication::quit();
            return;
        }
        m_actionsBeforeStep = m_actions;
        m_stepStarted = std::chrono::steady_clock::now();
        m_steps[m_step].act();
        m_queue.asyncAfter(m_queue.now() + kPause, [this] { finishStepWhenFollowed(); });
    }

    void finishStepWhenFollowed()
    {
        const Step& step = m_steps[m_step];
        const bool waitedLongest = std::chrono::steady_clock::now() - m_stepStarted >= kPause + kLongestWait;
        if (!followed(step) && !waitedLongest) {
            m_queue.asyncAfter(m_queue.now() + 20ms, [this] { finishStepWhenFollowed(); });
            return;
        }
        if (!followed(step))
            std::cerr << "brivel-demo: the program did not follow \"" << step.name << "\" within "
                      << std::chrono::duration_cast<std::chrono::seconds>(kPause + kLongestWait).count() << " s\n";
        if (m_offscreen)
            picture(step.name);
        ++m_step;
        startStep();
    }

    // Whether the program acted on the step and the panel's window shows it.
    bool followed(const Step& step) const
    {
        using Manager = BrivelExtension::BrivelExtensionManager;
        if (step.expect == Expect::nothing)
            return true;
        if (m_actions == m_actionsBeforeStep || !m_lastAction)
            return false;
        const bool visible = m_delegate->windowController().window()->isVisible();
        if (const auto* show = std::get_if<Manager::Show>(&*m_lastAction))
            return step.expect == Expect::outcome && show->query == m_chrome.text && visible;
        return !visible;
    }

    void picture(const std::string& name)
    {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QImage image(screen.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(0x3b, 0x4a, 0x5c));
        QPainter painter(&image);
        const auto rect = [](const CGRect& frame) {
            return QRectF(frame.origin.x, frame.origin.y, frame.size.width, frame.size.height);
        };
        painter.fillRect(rect(m_chrome.windowFrame), QColor(0xf1, 0xf3, 0xf4));
        painter.fillRect(QRectF(rect(m_chrome.windowFrame).topLeft(), QSizeF(m_chrome.windowFrame.size.width, 24)),
            QColor(0xde, 0xe1, 0xe6));
        painter.setPen(QColor(0x5f, 0x63, 0x68));
        painter.drawText(rect(m_chrome.windowFrame).adjusted(10, 4, 0, 0), "Google Chrome (simulated)");
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(rect(m_chrome.fieldFrame), 14, 14);
        painter.setPen(Qt::black);
        painter.drawText(rect(m_chrome.fieldFrame).adjusted(14, 0, 0, 0), Qt::AlignVCenter, QString::fromStdString(m_chrome.text));
        auto& window = *m_delegate->windowController().window();
        if (window.isVisible()) {
            painter.drawPixmap(window.geometry().topLeft(), window.grab());
            // Its outline, as the desktop's shadow would show it.
            painter.setPen(QColor(0x9a, 0xa0, 0xa6));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(window.geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
        }
        painter.end();

        if (m_options.out.empty()) {
            std::string pattern = (std::filesystem::temp_directory_path() / "brivel-demo-XXXXXX").string();
            if (!::mkdtemp(pattern.data())) {
                std::cerr << "brivel-demo: cannot make a folder for the pictures\n";
                return;
            }
            m_options.out = pattern;
        }
        if (!prepareFolder(m_options.out))
            return;
        // The name holds the typed text, cut on a character's start: no
        // folders from it, and not too long for the file system.
        std::string text = name;
        if (text.size() > kLongestNameText) {
            std::size_t cut = kLongestNameText;
            while (cut > 0 && isUtf8Continuation(text[cut]))
                --cut;
            text.resize(cut);
        }
        std::string fileName = std::to_string(++m_pictures) + "-" + text + ".png";
        std::replace(fileName.begin(), fileName.end(), '/', '_');
        auto path = m_options.out / fileName;
        if (image.save(QString::fromStdString(path.string())))
            std::cout << "picture: " << path.string() << (window.isVisible() ? " (panel shown)" : " (panel hidden)")
                      << std::endl;
        else
            std::cerr << "brivel-demo: cannot write " << path << '\n';
    }

    Options m_options;
    bool m_offscreen;
    platform::dispatch::QtMainQueue m_queue;
    std::shared_ptr<platform::accessibility::InMemoryDesktop> m_accessibility
        = platform::accessibility::InMemoryDesktop::create();
    std::shared_ptr<platform::workspace::InMemoryWorkspace> m_workspace
        = platform::workspace::InMemoryWorkspace::create();
    SimulatedChrome m_chrome;
    std::unique_ptr<BrivelExtension::AppDelegate> m_delegate;
    PanelEvents m_panelEvents;
    platform::reactive::AnyCancellable m_rowsSubscription;
    std::vector<BrivelExtension::SearchedApplicationViewModel> m_printedRows;
    std::vector<Step> m_steps;
    std::size_t m_step = 0;
    std::chrono::steady_clock::time_point m_stepStarted;
    std::uint64_t m_actions = 0;
    std::uint64_t m_actionsBeforeStep = 0;
    std::optional<BrivelExtension::BrivelExtensionManager::WindowAction> m_lastAction;
    int m_pictures = 0;
};

} // namespace

// Qt's offscreen platform says, for each window, what it cannot do (masks,
// raising); everything else Qt says goes on to standard error.
void quietOffscreenLimits(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith("This plugin does not support"))
        return;
    std::cerr << qFormatLogMessage(type, context, message).toStdString() << std::endl;
}

int main(int argc, char** argv)
{
    auto options = parseOptions(argc, argv);
    if (!options)
        return 2;
    auto screenConfiguration = useOffscreenDisplayWhenThereIsNone();
    QApplication application(argc, argv);
    if (screenConfiguration) {
        std::filesystem::remove(*screenConfiguration);
        qInstallMessageHandler(quietOffscreenLimits);
    }
    Demo demo(std::move(*options), QGuiApplication::platformName() == "offscreen");
    demo.run();
    return 0;
}
