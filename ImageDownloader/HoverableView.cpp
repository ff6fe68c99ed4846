/*
 * Pushes the pointing-hand cursor while the mouse is inside the rectangle recorded at the last
 * show or resize. It pops it on leave, hide and destruction; m_pushed keeps each push paired with
 * one pop.
 */
#include "ImageDownloader/HoverableView.h"

#include <QChildEvent>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>

namespace ImageDownloader {

HoverableView::HoverableView(QWidget* parent)
    : QWidget(parent)
{
    // Mouse tracking delivers moves without a pressed button, so the cursor follows the pointer in
    // and out of the tracking area.
    setMouseTracking(true);
}

HoverableView::~HoverableView()
{
    // A view destroyed while showing the hand would otherwise leave it on the application's cursor
    // stack.
    cursorUpdate(false);
}

void HoverableView::updateTrackingAreas()
{
    m_trackingArea = rect();
}

void HoverableView::cursorUpdate(bool inside)
{
    if (inside && !m_pushed) {
        QGuiApplication::setOverrideCursor(Qt::PointingHandCursor);
        m_pushed = true;
    } else if (!inside && m_pushed) {
        QGuiApplication::restoreOverrideCursor();
        m_pushed = false;
    }
}

void HoverableView::childEvent(QChildEvent* event)
{
    if (event->added()) {
        if (auto* child = qobject_cast<QWidget*>(event->child()))
            child->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    }
    QWidget::childEvent(event);
}

void HoverableView::enterEvent(QEnterEvent* event)
{
    // Before the first show or resize there is no tracking area, and the hand is not pushed.
    cursorUpdate(m_trackingArea && m_trackingArea->contains(event->position().toPoint()));
    QWidget::enterEvent(event);
}

void HoverableView::leaveEvent(QEvent* event)
{
    cursorUpdate(false);
    QWidget::leaveEvent(event);
}

void HoverableView::mouseMoveEvent(QMouseEvent* event)
{
    cursorUpdate(m_trackingArea && m_trackingArea->contains(event->position().toPoint()));
    QWidget::mouseMoveEvent(event);
}

void HoverableView::resizeEvent(QResizeEvent* event)
{
    updateTrackingAreas();
    QWidget::resizeEvent(event);
}

void HoverableView::showEvent(QShowEvent* event)
{
    updateTrackingAreas();
    QWidget::showEvent(event);
}

void HoverableView::hideEvent(QHideEvent* event)
{
    cursorUpdate(false);
    QWidget::hideEvent(event);
}

} // namespace ImageDownloader
