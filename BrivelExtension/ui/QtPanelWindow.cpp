#include "BrivelExtension/ui/QtPanelWindow.h"

#include "BrivelExtension/PanelLayout.h"

#include <QGuiApplication>
#include <QScreen>

#include <malloc.h>

namespace BrivelExtension {

namespace {

constexpr std::chrono::seconds kReleaseMemoryDelay { 5 };

} // namespace

using BrivelInterface::BackingStoreType;
using BrivelInterface::DeferCreation;
using BrivelInterface::QVXFullSizeContentWindow;
using BrivelInterface::WindowStyleMask;

QRect toQtScreen(const CGRect& frame, double screenHeight)
{
    return QRect(qRound(frame.origin.x), qRound(screenHeight - frame.origin.y - frame.size.height),
        qRound(frame.size.width), qRound(frame.size.height));
}

CGRect fromQtScreen(const QRect& rect, double screenHeight)
{
    return CGRect { { double(rect.x()), screenHeight - rect.y() - rect.height() },
        { double(rect.width()), double(rect.height()) } };
}

std::unique_ptr<QVXFullSizeContentWindow> makePanelWindow()
{
    auto window = std::make_unique<QVXFullSizeContentWindow>(
        QRect(), WindowStyleMask::fullSizeContentView, BackingStoreType::buffered, DeferCreation::yes);
    window->setCornerRadius(PanelLayout::panelCornerRadius);
    window->setLevel(QVXFullSizeContentWindow::kStatusWindowLevel);
    window->setOpaque(false);
    window->setMovableByWindowBackground(true);
    return window;
}

QtPanelWindow::QtPanelWindow(ExtensionMainViewModel& viewModel, Appearance appearance)
    : QtPanelWindow(makePanelWindow(), viewModel, appearance)
{
}

QtPanelWindow::QtPanelWindow(
    std::unique_ptr<QVXFullSizeContentWindow> window, ExtensionMainViewModel& viewModel, Appearance appearance)
    : m_window(window.release())
    , m_view(new ExtensionMainView(viewModel, appearance, m_window))
{
    // The host keeps the keyboard: the panel is never activated or focused.
    m_window->setWindowFlag(Qt::WindowDoesNotAcceptFocus, true);
    m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    m_window->setFocusPolicy(Qt::NoFocus);
    m_subscription = viewModel.searchedApplicationsVStackViewModel().searchedApplications.publisher().sink(
        [this](const auto&) { fitToContent(); });
    // Trimming walks the whole heap (about 9 ms after a thousand searches
    // on a small machine), so it waits until the user has stopped typing.
    m_releaseMemory.setSingleShot(true);
    m_releaseMemory.setInterval(kReleaseMemoryDelay);
    QObject::connect(&m_releaseMemory, &QTimer::timeout, [] { ::malloc_trim(0); });
}

QtPanelWindow::~QtPanelWindow()
{
    m_subscription = {};
    delete m_window;
}

double QtPanelWindow::primaryScreenHeight()
{
    auto* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 0;
}

void QtPanelWindow::fitToContent()
{
    QSize size = m_view->sizeHint();
    m_view->setGeometry(QRect(QPoint(0, 0), size));
    // Grow or shrink downwards from the top edge, where the frame rules put it.
    m_window->setFixedSize(size);
}

CGRect QtPanelWindow::frame() const
{
    return fromQtScreen(QRect(m_window->pos(), m_window->size()), primaryScreenHeight());
}

void QtPanelWindow::setFrame(const CGRect& frame, bool display, bool)
{
    // The size is the content's; only the place follows the frame.
    QRect rect = toQtScreen(frame, primaryScreenHeight());
    m_window->move(rect.topLeft());
    if (display)
        m_window->update();
}

void QtPanelWindow::setIsVisible(bool visible)
{
    m_window->setVisible(visible);
    if (visible)
        m_releaseMemory.stop();
    else
        m_releaseMemory.start();
}

} // namespace BrivelExtension
