#pragma once

// QtPanelWindow: the panel's window on the desktop. A frameless, rounded
// window above the others that never takes the keyboard focus, so the user
// keeps typing in the host's field while it shows. Holds an
// `ExtensionMainView` and takes its size from it.
//
//     auto window = std::make_shared<QtPanelWindow>(mainViewModel);
//     auto controller = MainViewController::create(mainViewModel, window, queue, logger);
//
// Frames given and read through `PanelWindow` have their origin at the
// bottom-left corner of the primary screen, y upwards, as the hosts' frame
// rules compute them; Qt's screen coordinates run downwards from the top,
// so each conversion uses the primary screen's height. A pure Wayland
// session does not let a client place its windows; the panel then shows
// where the compositor puts it. GUI thread only.

#include "BrivelExtension/MainViewController.h"
#include "BrivelExtension/ui/PanelViews.h"

#include "frameworks/BrivelInterface/QVXFullSizeContentWindow.h"

namespace BrivelExtension {

// The rectangle `frame` (origin bottom-left, y upwards) in Qt's screen
// coordinates (origin top-left, y downwards), and back, for a primary
// screen `screenHeight` high.
QRect toQtScreen(const CGRect& frame, double screenHeight);
CGRect fromQtScreen(const QRect& rect, double screenHeight);

class QtPanelWindow final : public PanelWindow {
public:
    QtPanelWindow(ExtensionMainViewModel& viewModel, Appearance appearance = currentAppearance());
    ~QtPanelWindow() override;

    CGRect frame() const override;
    void setFrame(const CGRect& frame, bool display, bool animate) override;
    void setIsVisible(bool visible) override;

    BrivelInterface::QVXFullSizeContentWindow* window() const { return m_window; }
    ExtensionMainView* mainView() const { return m_view; }

private:
    static double primaryScreenHeight();
    void fitToContent();

    BrivelInterface::QVXFullSizeContentWindow* m_window;
    ExtensionMainView* m_view;
    platform::reactive::AnyCancellable m_subscription;
};

} // namespace BrivelExtension
