#pragma once

// PanelPaintWatch: tells a benchmark when the panel has painted what it waits
// for. It watches a widget's paint events for the first that begins with
// `ready()` true: a paint that starts with everything in place draws it. A
// wait for "the next paint once everything is in place" can wait for good,
// as the paint that drew it may have come in the same turn of the loop.
// GUI thread only.
//
//     PanelPaintWatch paints(*window);
//     paints.expect([&] { return shown && iconsInViewLoaded(*list); });
//     while (!paints.hasPainted())
//         QCoreApplication::processEvents(); // with a deadline
//     paints.expect(nullptr);

#include "BrivelExtension/panel/ui/PanelViews.h"

#include "ImageDownloader/ImageView.h"
#include "ImageDownloader/SUIImage.h"

#include <QEvent>
#include <QObject>
#include <QWidget>

#include <functional>

class PanelPaintWatch final : public QObject {
public:
    explicit PanelPaintWatch(QWidget& widget) { widget.installEventFilter(this); }

    // From now on, notes a paint that begins with `ready()` true; none
    // (nullptr) stops watching.
    void expect(std::function<bool()> ready)
    {
        m_ready = std::move(ready);
        m_painted = false;
    }
    bool hasPainted() const { return m_painted; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_ready && m_ready())
            m_painted = true;
        return false;
    }

private:
    std::function<bool()> m_ready;
    bool m_painted = false;
};

// Whether every row that the list shows has its icon. A row scrolled out of
// the list's view is not painted, so its icon arriving paints nothing.
inline bool iconsInViewLoaded(const BrivelExtension::SearchedApplicationsVStackView& list)
{
    for (const auto* cell : list.cells())
        if (cell->geometry().intersects(list.rect()) && !cell->icon()->imageView()->image())
            return false;
    return true;
}
