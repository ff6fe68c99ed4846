#pragma once

// HoverableView: a container that shows the pointing-hand cursor while the
// mouse is over it and takes every mouse event inside it itself: no child
// (the image view included) ever receives one.
//
// The cursor is pushed onto the application's cursor stack when the mouse
// comes inside and popped when it leaves or the view leaves its window;
// pushes and pops stay paired, so the stack never grows with repeated
// cursor updates.
//
// Main thread only.

#include <QRect>
#include <QWidget>

#include <optional>

namespace ImageDownloader {

class HoverableView : public QWidget {
public:
    explicit HoverableView(QWidget* parent = nullptr);
    ~HoverableView() override;

    // The area over which the mouse is tracked: the bounds at the last
    // update (made at the first show and at every resize).
    const std::optional<QRect>& trackingArea() const { return m_trackingArea; }
    void updateTrackingAreas();
    bool isShowingPointingHand() const { return m_pushed; }

    // Children added later are made transparent to the mouse too.
    void childEvent(QChildEvent* event) override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Pushes the pointing hand when `inside` (once), pops it otherwise.
    void cursorUpdate(bool inside);

    std::optional<QRect> m_trackingArea;
    bool m_pushed = false;
};

} // namespace ImageDownloader
