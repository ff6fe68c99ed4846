#pragma once

// QtPanelWindow: the panel's window on the desktop. A frameless, rounded
// window above the others that never takes the keyboard focus, so the user
// keeps typing in the host's field while it shows. Holds an
// `ExtensionMainView` and takes its size from it, but never reaches past
// the visible area of its screen: where the content does not fit below the
// place the host's frame rule gives, the window ends at the area's bottom
// and its list scrolls (`PanelGeometry::fittedPanelFrame`).
//
//     auto window = std::make_shared<QtPanelWindow>(makePanelWindow(), mainViewModel);
//     auto controller = MainViewController::create(mainViewModel, window, queue, logger);
//
// The program's start-up makes the window with `makePanelWindow()` and hands
// it in, so the panel has exactly one window.
//
// Frames given and read through `PanelWindow` have their origin at the
// bottom-left corner of the primary screen, y upwards, as the hosts' frame
// rules compute them; Qt's screen coordinates run downwards from the top,
// so each conversion uses the primary screen's height.
//
// Once hidden for a few seconds, the window has the C library give back to
// the system the memory its last showings freed (icons decoded, backing
// stores of other heights): the program stays hidden most of the time.
// A pure Wayland session does not let a client place its windows; the
// panel then shows where the compositor puts it. GUI thread only.

#include "BrivelExtension/panel/MainViewController.h"
#include "BrivelExtension/panel/ui/PanelViews.h"

#include "frameworks/BrivelInterface/QVXFullSizeContentWindow.h"

#include <QTimer>

#include <memory>

namespace BrivelExtension {

// The rectangle `frame` (origin bottom-left, y upwards) in Qt's screen
// coordinates (origin top-left, y downwards), and back, for a primary
// screen `screenHeight` high.
QRect toQtScreen(const CGRect& frame, double screenHeight);
CGRect fromQtScreen(const QRect& rect, double screenHeight);

// The panel's window, empty and hidden: borderless with full-size content,
// corner radius 20, the status level, not opaque, movable by its background.
std::unique_ptr<BrivelInterface::QVXFullSizeContentWindow> makePanelWindow();

class QtPanelWindow final : public PanelWindow {
public:
    // Fills `window` with the panel's views and owns it from then on.
    QtPanelWindow(std::unique_ptr<BrivelInterface::QVXFullSizeContentWindow> window, ExtensionMainViewModel& viewModel,
        Appearance appearance = currentAppearance());
    // The same in a window of its own from `makePanelWindow()`.
    explicit QtPanelWindow(ExtensionMainViewModel& viewModel, Appearance appearance = currentAppearance());
    ~QtPanelWindow() override;

    CGRect frame() const override;
    void setFrame(const CGRect& frame, bool display, bool animate) override;
    void setIsVisible(bool visible) override;

    BrivelInterface::QVXFullSizeContentWindow* window() const { return m_window; }
    ExtensionMainView* mainView() const { return m_view; }

private:
    static double primaryScreenHeight();
    // Places and sizes the window for its place and its content.
    void fit();

    BrivelInterface::QVXFullSizeContentWindow* m_window;
    ExtensionMainView* m_view;
    // Where the frame rules (or the user's drag) put the top-left corner,
    // and where the window went for it.
    QPoint m_place;
    QPoint m_fittedTopLeft;
    platform::reactive::AnyCancellable m_subscription;
    QTimer m_releaseMemory;
};

} // namespace BrivelExtension
