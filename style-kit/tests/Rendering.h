#pragma once

// Offscreen rendering for pixel checks: the widget and its children painted
// into a transparent image, without any window background, so that every
// pixel comes from the widget, its layer or its children.

#include <QColor>
#include <QImage>
#include <QWidget>

#include <ostream>

// Lets GoogleTest print colours in failure messages.
inline void PrintTo(const QColor& color, std::ostream* out)
{
    *out << color.name(QColor::HexArgb).toStdString();
}

namespace BrivelUIKit::test {

inline QImage renderWidget(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// A child that fills its whole parent with `color`, to show where the parent clips.
inline QWidget* addFillingChild(QWidget& parent, const QColor& color)
{
    auto* child = new QWidget(&parent);
    child->setGeometry(parent.rect());
    child->setAutoFillBackground(true);
    QPalette palette = child->palette();
    palette.setColor(QPalette::Window, color);
    child->setPalette(palette);
    return child;
}

inline int countPixels(const QImage& image, bool (*matches)(const QColor&))
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += matches(image.pixelColor(x, y)) ? 1 : 0;
    return count;
}

} // namespace BrivelUIKit::test
