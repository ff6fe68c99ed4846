/*
 * Draws a frameless window with rounded corners by one of two paths, chosen once at construction
 * from whether a compositor blends windows. With one, the background is translucent and paintEvent
 * clears the buffer, then fills only the rounded path. Without one, reshape() cuts the corners
 * with a region mask, kept by size in a least-recently-used cache of eight that is cleared when
 * the radius changes. reshape() runs at construction, on radius and opacity changes and after
 * every resize. Levels map to stay-on-top and tool flags, and a background press can hand the drag
 * to the system's window move.
 */
#include "frameworks/BrivelInterface/QVXFullSizeContentWindow.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QWindow>

#include <xcb/xcb.h>

#include <string>

namespace BrivelInterface {

namespace {

QPainterPath roundedShape(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// An X11 compositing manager owns the selection "_NET_WM_CM_S<screen>".
bool x11CompositorRunning()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return false;
    xcb_connection_t* connection = x11->connection();
    // The default screen's number is not exposed by Qt; the primary screen
    // is screen 0 on every multi-head set-up that still exists.
    std::string name = "_NET_WM_CM_S0";
    // The 1 asks only for an existing atom: if no client ever interned the name, XCB_ATOM_NONE
    // comes back and no compositor can own it, so nothing is created as a side effect.
    auto atomCookie = xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str());
    auto* atomReply = xcb_intern_atom_reply(connection, atomCookie, nullptr);
    if (!atomReply)
        return false;
    xcb_atom_t atom = atomReply->atom;
    free(atomReply);
    if (atom == XCB_ATOM_NONE)
        return false;
    auto* ownerReply = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr);
    if (!ownerReply)
        return false;
    // Any owner window of the selection means a compositing manager is running; both xcb replies
    // are allocated by xcb and released with free().
    bool owned = ownerReply->owner != XCB_WINDOW_NONE;
    free(ownerReply);
    return owned;
}

} // namespace

bool QVXFullSizeContentWindow::hasCompositor()
{
    if (!qGuiApp)
        return false;
    auto platform = QGuiApplication::platformName();
    // Matched by prefix so every platform name beginning "wayland" counts, since Wayland
    // compositors always blend.
    if (platform.startsWith(QLatin1String("wayland")))
        return true;
    if (platform == QLatin1String("xcb"))
        return x11CompositorRunning();
    return false;
}

QVXFullSizeContentWindow::QVXFullSizeContentWindow(const QRect& contentRect, WindowStyleMask styleMask,
    BackingStoreType, DeferCreation defer, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
    , m_styleMask(styleMask)
    , m_compositor(hasCompositor())
{
    // Without a translucent background the unpainted corners would show the window's fill rather
    // than what lies behind.
    if (m_compositor)
        setAttribute(Qt::WA_TranslucentBackground);
    // The paint event sets every pixel, in both shapes: Qt's own fill of the
    // background before it would be painted over at once.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (!contentRect.isNull())
        setGeometry(contentRect);
    if (defer == DeferCreation::no)
        winId();
    // Run after setGeometry so the first mask matches the initial size.
    reshape();
}

QVXFullSizeContentWindow::~QVXFullSizeContentWindow() = default;

void QVXFullSizeContentWindow::setCornerRadius(qreal radius)
{
    m_cornerRadius = radius > 0 ? radius : 0;
    // Masks in the cache were cut for the old radius; emptying it makes reshape build one for the
    // new radius.
    m_masks.clear();
    reshape();
    update();
}

void QVXFullSizeContentWindow::setLevel(int level)
{
    m_level = level;
    // Example: kStatusWindowLevel (25) sets both stay-on-top and Tool; any level of 0 or below
    // clears both.
    bool above = level > kNormalWindowLevel;
    // Changing flags hides a shown window; show it again as it was.
    bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, above);
    setWindowFlag(Qt::Tool, above);
    if (wasVisible)
        show();
}

void QVXFullSizeContentWindow::setOpaque(bool opaque)
{
    m_opaque = opaque;
    reshape();
    update();
}

void QVXFullSizeContentWindow::setMovableByWindowBackground(bool movable) { m_movableByWindowBackground = movable; }

void QVXFullSizeContentWindow::reshape()
{
    // Without a compositor the mask is the only way to round the corners,
    // opaque or not.
    if (m_compositor || m_cornerRadius <= 0) {
        clearMask();
        return;
    }
    // A size seen recently reuses its region; SizeHash folds width and height into one key.
    if (auto* kept = m_masks.find(size())) {
        setMask(*kept);
        return;
    }
    // The filled path becomes an integer polygon, so masked corners are stepped rather than
    // antialiased.
    QRegion mask(roundedShape(QRectF(rect()), m_cornerRadius).toFillPolygon().toPolygon());
    m_masks.insert(size(), mask);
    setMask(mask);
}

void QVXFullSizeContentWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With a compositor, only an opaque window with square corners takes the plain fill below.
    // Source mode first clears the whole buffer to transparent so nothing from a previous frame
    // stays in the corners; then SourceOver fills the rounded shape with the window brush.
    if (m_compositor && (!m_opaque || m_cornerRadius > 0)) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.fillPath(roundedShape(QRectF(rect()), m_cornerRadius), palette().window());
        return;
    }
    painter.fillRect(rect(), palette().window());
}

void QVXFullSizeContentWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The base handler runs first; reshape() then reads the new size().
    reshape();
}

void QVXFullSizeContentWindow::mousePressEvent(QMouseEvent* event)
{
    // Only the left button starts a move, and only if the platform accepts startSystemMove;
    // otherwise the press goes to normal handling.
    if (m_movableByWindowBackground && event->button() == Qt::LeftButton && windowHandle()
        && windowHandle()->startSystemMove()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

} // namespace BrivelInterface
