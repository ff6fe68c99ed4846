#include "BrivelExtension/panel/ui/QtPanelWindow.h"

#include "BrivelExtension/panel/PanelGeometry.h"
#include "BrivelExtension/panel/PanelLayout.h"

#include <QGuiApplication>
#include <QScreen>

#include <malloc.h>

#include <vector>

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
    m_place = m_fittedTopLeft = m_window->pos();
    m_subscription = viewModel.searchedApplicationsVStackViewModel().searchedApplications.publisher().sink(
        [this](const auto&) { fit(); });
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

void QtPanelWindow::fit()
{
    namespace G = PanelGeometry;
    // A window moved otherwise than here was dragged by the user: it stays
    // where it was put.
    if (m_window->pos() != m_fittedTopLeft)
        m_place = m_window->pos();
    const QSize content = m_view->sizeHint();
    std::vector<G::Rect> areas;
    for (const auto* screen : QGuiApplication::screens()) {
        QRect area = screen->availableGeometry();
        areas.push_back({ double(area.x()), double(area.y()), double(area.width()), double(area.height()) });
    }
    const G::Point place { double(m_place.x()), double(m_place.y()) };
    // Without a screen there is nothing to fit into.
    G::Rect frame { place.x, place.y, double(content.width()), double(content.height()) };
    if (auto area = G::visibleAreaAt(place, areas))
        frame = G::fittedPanelFrame(place, content.height(), *area);
    // It grows or shrinks downwards from the top edge, where the frame rules
    // put it.
    m_view->setHeightLimit(static_cast<int>(frame.height));
    m_window->setFixedSize(m_view->size());
    m_window->move(static_cast<int>(frame.x), static_cast<int>(frame.y));
    m_fittedTopLeft = m_window->pos();
}

CGRect QtPanelWindow::frame() const
{
    return fromQtScreen(QRect(m_window->pos(), m_window->size()), primaryScreenHeight());
}

void QtPanelWindow::setFrame(const CGRect& frame, bool display, bool)
{
    // The size is the content's; only the place follows the frame.
    m_place = toQtScreen(frame, primaryScreenHeight()).topLeft();
    m_fittedTopLeft = m_window->pos();
    fit();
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
