// brivel-extension-scripted: the program's executable as main.cpp starts it
// (line-buffered standard output, then runApplication), on the in-memory
// desktop instead of the real one, played by commands on standard input.
// It follows no display's windows, so it shares the display with any copy
// of the program that runs there.
// For tests that look at everything the program writes; the script itself
// writes nothing, so what appears on standard output and error is the
// program's own.
//
// Commands, one a line:
//   chrome          Google Chrome in front, its address field focused and empty
//   type TEXT       the field emptied, then TEXT typed into it, a character every 50 ms
//   address TEXT    the focus leaves the field and comes back to it holding TEXT,
//                   as a browser shows the page's address
//   click-row       a click on the panel's first row
//   ask-assistant   the logo menu's "Ask AI Assistant"
//   turn-off        the logo menu's "Turn off for 1 day"
//   quit            the program ends, as on SIGTERM
//
// Opens go to a real opener: URLs to `true`, applications by their path.

#include "BrivelExtension/app/RunApplication.h"
#include "BrivelExtension/panel/ui/PanelViews.h"

#include "platform/accessibility/inmemory/InMemoryDesktop.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/workspace/ProcessOpener.h"
#include "platform/workspace/inmemory/InMemoryWorkspace.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QSocketNotifier>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using platform::accessibility::AXUIElement;
using platform::foundation::CGPoint;
using platform::foundation::CGSize;

constexpr pid_t kChromePid = 4242;
constexpr auto kKeyInterval = 50ms;

bool isUtf8Continuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

template<class View>
View* findView()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* view = dynamic_cast<View*>(top))
            return view;
        for (QWidget* child : top->findChildren<QWidget*>()) {
            if (auto* view = dynamic_cast<View*>(child))
                return view;
        }
    }
    return nullptr;
}

class Script {
public:
    BrivelExtension::DesktopBackends start(platform::dispatch::MainQueue& queue)
    {
        m_queue = &queue;
        m_workspace->setScreens({ { .frame = { { 0, 0 }, { 1280, 1024 } }, .visibleFrame = { { 0, 0 }, { 1280, 1024 } } } });
        m_workspace->setOpener(std::make_shared<platform::workspace::ProcessOpener>("true"));
        // Owned by the application, which goes before the script.
        m_commands = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
        QObject::connect(m_commands, &QSocketNotifier::activated, [this] { readCommands(); });
        return { m_desktop, m_workspace };
    }

private:
    void readCommands()
    {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            m_commands->setEnabled(false);
            return;
        }
        m_pending.append(buffer, static_cast<std::size_t>(got));
        for (auto end = m_pending.find('\n'); end != std::string::npos; end = m_pending.find('\n')) {
            const std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            run(line);
        }
    }

    void run(const std::string& line)
    {
        const auto space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string text = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (command == "chrome")
            launchChrome();
        else if (command == "type")
            type(text);
        else if (command == "address")
            showAddress(text);
        else if (command == "click-row")
            clickFirstRow();
        else if (command == "ask-assistant")
            chooseFromLogoMenu(3);
        else if (command == "turn-off")
            chooseFromLogoMenu(0);
        else if (command == "quit")
            QApplication::quit();
    }

    void launchChrome()
    {
        m_workspace->launch(
            { .processIdentifier = kChromePid, .bundleIdentifier = "com.google.Chrome", .localizedName = "Google Chrome" });
        m_desktop->addApplication(kChromePid);
        auto window = m_desktop->addWindow(kChromePid, { { 100, 50 }, { 1000, 700 } });
        m_desktop->setAttribute(window, "AXSubrole", std::string("AXStandardWindow"));
        m_desktop->setAttribute(window, "AXPosition", CGPoint { 100, 50 });
        m_desktop->setAttribute(window, "AXSize", CGSize { 1000, 700 });
        m_omnibox = m_desktop->addElement(window, "AXTextField");
        m_desktop->setAttribute(*m_omnibox, "AXKeyShortcutsValue", std::string("\xe2\x8c\x98L"));
        m_desktop->setAttribute(*m_omnibox, "AXPosition", CGPoint { 200, 80 });
        m_desktop->setAttribute(*m_omnibox, "AXSize", CGSize { 600, 30 });
        m_desktop->setAttribute(*m_omnibox, "AXValue", std::string());
        m_page = m_desktop->addElement(window, "AXWebArea");
        m_desktop->focusWindow(window);
        m_desktop->focusElement(*m_omnibox);
        m_workspace->activate(kChromePid);
    }

    void type(const std::string& text)
    {
        if (!m_omnibox)
            return;
        m_desktop->setValue(*m_omnibox, std::string());
        auto at = m_queue->now();
        for (std::size_t length = 1; length <= text.size(); ++length) {
            if (length < text.size() && isUtf8Continuation(text[length]))
                continue;
            at = platform::dispatch::deadlineAfter(at, kKeyInterval);
            m_queue->asyncAfter(at, [this, typed = text.substr(0, length)] { m_desktop->setValue(*m_omnibox, typed); });
        }
    }

    void showAddress(const std::string& address)
    {
        if (!m_omnibox)
            return;
        m_desktop->focusElement(*m_page);
        m_desktop->setAttribute(*m_omnibox, "AXValue", address);
        m_desktop->focusElement(*m_omnibox);
    }

    void clickFirstRow()
    {
        auto* list = findView<BrivelExtension::SearchedApplicationsVStackView>();
        if (!list || list->cells().empty())
            return;
        auto* cell = list->cells().front();
        const QPointF point(cell->rect().center());
        const QPointF global(cell->mapToGlobal(cell->rect().center()));
        QMouseEvent press(QEvent::MouseButtonPress, point, point, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(cell, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, point, point, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(cell, &release);
    }

    // The menu's entries that are no separator, in order.
    void chooseFromLogoMenu(int entry)
    {
        auto* header = findView<BrivelExtension::ExtensionHeaderView>();
        if (!header)
            return;
        std::unique_ptr<QMenu> menu(header->makeMenu(nullptr));
        int index = 0;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            if (index++ == entry) {
                action->trigger();
                return;
            }
        }
    }

    platform::dispatch::MainQueue* m_queue = nullptr;
    std::shared_ptr<platform::accessibility::InMemoryDesktop> m_desktop = platform::accessibility::InMemoryDesktop::create();
    std::shared_ptr<platform::workspace::InMemoryWorkspace> m_workspace = platform::workspace::InMemoryWorkspace::create();
    QSocketNotifier* m_commands = nullptr;
    std::string m_pending;
    std::optional<AXUIElement> m_omnibox;
    std::optional<AXUIElement> m_page;
};

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Script script;
    return BrivelExtension::runApplication(
        argc, argv, [&script](platform::dispatch::MainQueue& queue) { return script.start(queue); },
        BrivelExtension::DisplayUse::shared);
}
