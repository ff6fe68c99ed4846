#pragma once

// QVXFullSizeContentWindow: a borderless top-level window whose content
// fills it edge to edge, with rounded corners; the store's programs use it
// for floating panels.
//
// The window has no frame or title bar of the desktop's (a frameless Qt
// window). Its corners are rounded by `cornerRadius()`: where a compositor
// blends windows, the background is translucent and only the rounded shape
// is painted, so the corners are smooth; without one, a window mask cuts the
// corners (hard-edged, but nothing behind the corners is hidden). Each
// resize reshapes it.
//
// A QWidget: made, used and destroyed on the GUI thread; its children are
// owned by it in Qt's way.
//
//     auto* window = new QVXFullSizeContentWindow(QRect(), WindowStyleMask::fullSizeContentView,
//         BackingStoreType::buffered, DeferCreation::yes);
//     window->setCornerRadius(20);
//     window->setLevel(QVXFullSizeContentWindow::kStatusWindowLevel);
//     window->setOpaque(false);
//     window->setMovableByWindowBackground(true);

#include "platform/foundation/LeastRecentlyUsed.h"

#include <QRect>
#include <QRegion>
#include <QSize>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace BrivelInterface {

// Style bits a window is made with. Only the full-size content view is
// meaningful here: the window is always borderless.
enum class WindowStyleMask : std::uint64_t {
    borderless = 0,
    fullSizeContentView = 1u << 15,
};

// How the window's contents are kept; Qt always buffers.
enum class BackingStoreType {
    buffered,
};

// Whether the native window is made at once or when first shown.
enum class DeferCreation {
    no,
    yes,
};

class QVXFullSizeContentWindow : public QWidget {
public:
    // Window levels: the normal level, and the status level of panels that
    // stay above ordinary windows.
    static constexpr int kNormalWindowLevel = 0;
    static constexpr int kStatusWindowLevel = 25;

    // `contentRect` is the window's frame in screen coordinates (a null
    // rectangle leaves the size to the contents). With DeferCreation::no the
    // native window is made now, hidden.
    QVXFullSizeContentWindow(const QRect& contentRect, WindowStyleMask styleMask, BackingStoreType backing,
        DeferCreation defer, QWidget* parent = nullptr);
    ~QVXFullSizeContentWindow() override;

    qreal cornerRadius() const { return m_cornerRadius; }
    // Negative radii count as 0 (square corners).
    void setCornerRadius(qreal radius);

    int level() const { return m_level; }
    // A level above the normal one keeps the window above ordinary windows
    // and out of the task bar.
    void setLevel(int level);

    bool isOpaque() const { return m_opaque; }
    // An opaque window paints its whole rectangle; a non-opaque one only its
    // rounded shape (and lets its contents be translucent where a compositor
    // exists).
    void setOpaque(bool opaque);

    bool isMovableByWindowBackground() const { return m_movableByWindowBackground; }
    // Dragging the window's background (any spot a child does not take the
    // press of) moves the window.
    void setMovableByWindowBackground(bool movable);

    WindowStyleMask styleMask() const { return m_styleMask; }

    // Whether the corners are cut by a mask rather than painted translucent:
    // true where no compositor blends windows.
    bool usesMask() const { return !m_compositor; }

    // Whether the running platform blends translucent windows (Wayland, or
    // X11 with a compositing manager). Offscreen and unknown platforms: no.
    static bool hasCompositor();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void reshape();

    const WindowStyleMask m_styleMask;
    // The masks made last, by size, for the current radius: a panel that
    // follows its contents takes the same few sizes again and again, and
    // making a mask from the rounded path costs more than the rest of a
    // resize.
    struct SizeHash {
        std::size_t operator()(const QSize& size) const noexcept
        {
            return std::hash<long long>()((static_cast<long long>(size.width()) << 32) ^ size.height());
        }
    };
    platform::foundation::LeastRecentlyUsed<QSize, QRegion, SizeHash> m_masks { 8 };
    const bool m_compositor;
    qreal m_cornerRadius = 0;
    int m_level = kNormalWindowLevel;
    bool m_opaque = true;
    bool m_movableByWindowBackground = false;
};

} // namespace BrivelInterface
