/*
 * Qt widgets that draw the search panel: a rounded plate holding a header and a scrolling list of
 * application rows. Each view subscribes to a published value of its view model and repaints,
 * rebuilds or relays out when it changes. Clicks go back to the models: a row tap to
 * applicationTapped, the close button and logo-menu items to the header model's actions. The list
 * reuses row cells, fades changed or added rows in with a spring driven by a 16 ms timer, and
 * scrolls with a thin styled bar. Colours are dynamic colours resolved for a light or dark
 * appearance, which follows the application's palette.
 */
#include "BrivelExtension/panel/ui/PanelViews.h"

#include "BrivelExtension/panel/ColorAsset.h"
#include "BrivelExtension/panel/LocalizedText.h"
#include "BrivelExtension/panel/PanelGeometry.h"
#include "BrivelExtension/resources/ResourceBundle.h"

#include "ImageDownloader/ImageLoadableHint.h"
#include "ImageDownloader/ImageLoadableRequest.h"
#include "ImageDownloader/ImageView.h"
#include "ImageDownloader/SUIImage.h"
#include "platform/foundation/LeastRecentlyUsed.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <utility>

namespace BrivelExtension {

namespace {

namespace G = PanelGeometry;

// Takes the application font at the style's pixel size, truncated to an int. Only `medium` maps to
// QFont::Medium; every other weight becomes Normal.
QFont systemFont(const FontStyle& style)
{
    QFont font = QApplication::font();
    font.setPixelSize(static_cast<int>(style.size));
    font.setWeight(style.weight == FontWeight::medium ? QFont::Medium : QFont::Normal);
    return font;
}

QPainterPath roundedRect(const QRectF& rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// Returns a null QImage when the resource is not found, and PanelButton skips drawing a null
// image.
QImage resourceImage(std::string_view name)
{
    auto path = ResourceBundle::main().path(name, "png");
    return path ? QImage(QString::fromStdString(path->string())) : QImage();
}

// Only the image's alpha counts; drawn in `tint`.
QImage tinted(const QImage& image, const QColor& tint)
{
    // The conversion gives the copy an alpha channel to keep. SourceIn then paints the tint only
    // where the image was opaque, weighted by its alpha.
    QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), tint);
    return result;
}

// A borderless button drawing one image centred, with a rounded highlight
// while hovered when `highlight` is valid.
class PanelButton : public QWidget {
public:
    PanelButton(QImage image, QSize imageSize, QColor highlight, double radius, QWidget* parent)
        : QWidget(parent)
        , m_image(std::move(image))
        , m_imageSize(imageSize)
        , m_highlight(highlight)
        , m_radius(radius)
    {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
    }

    // Public so that ExtensionHeaderView::isLogoHovered can read it; the enter and leave events
    // keep it current.
    bool hovered = false;
    std::function<void()> onClick;

    void setImage(QImage image)
    {
        m_image = std::move(image);
        update();
    }
    void setHighlight(QColor highlight)
    {
        m_highlight = highlight;
        update();
    }

protected:
    // The image is drawn at m_imageSize centred in the button, not stretched to it. A button built
    // with an invalid highlight, as the close button is, never draws a hover fill.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (hovered && m_highlight.isValid())
            painter.fillPath(roundedRect(rect(), m_radius), m_highlight);
        QRect target(QPoint(0, 0), m_imageSize);
        target.moveCenter(rect().center());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (!m_image.isNull())
            painter.drawImage(target, m_image);
    }
    void enterEvent(QEnterEvent*) override
    {
        hovered = true;
        update();
    }
    void leaveEvent(QEvent*) override
    {
        hovered = false;
        update();
    }
    // Taken, so that the panel's window does not start moving itself on it.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    // Only a left-button release inside the button clicks, so dragging off before releasing
    // cancels the click.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
            onClick();
    }

private:
    QImage m_image;
    QSize m_imageSize;
    QColor m_highlight;
    double m_radius;
};

// Each double is truncated toward zero, so fractional geometry loses its fraction: 10.7 becomes
// 10.
QRect toQRect(const G::Rect& rect)
{
    return QRect(static_cast<int>(rect.x), static_cast<int>(rect.y), static_cast<int>(rect.width),
        static_cast<int>(rect.height));
}

// The gap between a row's icon and its text and after the text, and on each side of the header's
// title.
constexpr int kStackSpacing = 8;

// The panel plate's fill, also passed as the backdrop for the list's composed fill. If the two
// differed, the list's precomposed colour would not match what is really beneath it.
QColor panelFill(Appearance appearance)
{
    return qColor(dynamicInversedMainBackgroundColor().color(), appearance);
}

QColor primaryText(Appearance appearance)
{
    return appearance == Appearance::dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
}

// `tint` drawn over an opaque `backdrop`, as Qt composes it: one opaque
// colour that paints the same pixels with a solid fill, several times faster
// than blending the tint. The tint itself when the backdrop is not opaque.
QColor composed(const QColor& tint, const QColor& backdrop)
{
    // Only an opaque backdrop yields one fixed result. Over a translucent one, the pixels would
    // depend on whatever lies behind the panel.
    if (!backdrop.isValid() || backdrop.alpha() != 255)
        return tint;
    // The backdrop is painted into one pixel, the tint is painted over it with the default
    // source-over mode, and the resulting pixel is read back.
    QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
    pixel.fill(backdrop);
    QPainter(&pixel).fillRect(0, 0, 1, 1, tint);
    return pixel.pixelColor(0, 0);
}

detail::RoundedPlateStyle panelStyle(Appearance appearance)
{
    return { .radius = PanelLayout::panelCornerRadius,
        .fill = panelFill(appearance),
        .border = qColor(dynamicInversed15Black20WhiteAlphaColor().color(), appearance) };
}

// The list has no border (an invalid colour), and its tint is precomposed over the backdrop so it
// paints as a solid colour.
detail::RoundedPlateStyle listStyle(Appearance appearance, const QColor& backdrop)
{
    return { .radius = PanelLayout::listCornerRadius,
        .fill = composed(qColor(dynamicInversed3Black5WhiteAlphaColor().color(), appearance), backdrop),
        .border = QColor() };
}

// The list's scroll bar: a thin rounded thumb in the close button's tint,
// over the rows' trailing margin, without arrows or track.
constexpr int kScrollBarWidth = 6;
// Keeps the bar 2 px from the list's top, bottom and right edges.
constexpr int kScrollBarInset = 2;
// One wheel notch (three lines) moves the rows by about one row.
constexpr int kScrollLine = 24;

// The thumb's radius of half the width (3 of 6 px) makes its ends fully round. Zero-height add and
// sub lines remove the arrows, and transparent pages remove the track.
QString scrollBarStyleSheet(Appearance appearance)
{
    QColor thumb = qColor(dynamicInversed25AlphaColor().color(), appearance);
    return QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: %1px; margin: 0; border: none; }"
        "QScrollBar::handle:vertical { background: rgba(%2, %3, %4, %5); border-radius: %6px;"
        " min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none;"
        " background: none; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
        .arg(kScrollBarWidth)
        .arg(thumb.red())
        .arg(thumb.green())
        .arg(thumb.blue())
        .arg(thumb.alpha())
        .arg(kScrollBarWidth / 2);
}

} // namespace

// Resolves the dynamic colour for the given appearance and copies its four channels.
QColor qColor(const DynamicColor& color, Appearance appearance)
{
    auto rgba = color.resolved(appearance);
    return QColor(rgba.red, rgba.green, rgba.blue, rgba.alpha);
}

Appearance currentAppearance()
{
    // Dark when the palette's window colour has a lightness below 128 on Qt's 0–255 scale: a
    // lightness of 40 gives dark, 200 gives light.
    return QApplication::palette().color(QPalette::Window).lightness() < 128 ? Appearance::dark : Appearance::light;
}

// A row.

namespace {

// The request has no URL when the row has no iconUrl or the string does not parse. It asks for the
// icon at the layout's icon size with no hint.
ImageDownloader::ImageLoadableRequest iconRequest(const SearchedApplicationViewModel& row)
{
    std::optional<platform::foundation::URL> url;
    if (row.iconUrl)
        url = platform::foundation::URL::fromString(*row.iconUrl);
    return ImageDownloader::ImageLoadableRequest(url, std::nullopt,
        { PanelLayout::iconSize.width, PanelLayout::iconSize.height }, ImageDownloader::ImageLoadableHint::none());
}

QStaticText layOut(const QString& text, const QFont& font)
{
    QStaticText line;
    // Plain text: a name with markup in it is shown as it is.
    line.setTextFormat(Qt::PlainText);
    line.setText(text);
    // Preparing with the font does the shaping now, so drawStaticText does not shape again on each
    // paint.
    line.prepare(QTransform(), font);
    return line;
}

// `text` on one line of at most `width` pixels, cut with an ellipsis, laid
// out. Shaping text is most of a row's paint, and a user typing a query sees
// the same applications again, in other rows and other panels: the lines
// laid out last are kept, by font, width and text.
QStaticText laidOutLine(const std::string& text, const QFont& font, int width)
{
    // Static, so it is shared by every cell of every list; it holds at most 64 laid-out lines, and
    // the least recently used is dropped first.
    static platform::foundation::LeastRecentlyUsed<QString, QStaticText> kept(64);
    const QString full = QString::fromStdString(text);
    QString key = font.key() + QChar('\n') + QString::number(width) + QChar('\n') + full;
    if (auto* found = kept.find(key))
        return *found;
    // Most lines fit: shaped once. The margin leaves the exact fit to the
    // elision's own measure.
    QStaticText line = layOut(full, font);
    // A line wider than width - 1 goes through elidedText, which measures it again and may return
    // it whole. At a width of 200, a 199.5 px line is kept as shaped, and a 200 px line is
    // measured again.
    if (line.size().width() > width - 1)
        line = layOut(QFontMetrics(font).elidedText(full, Qt::ElideRight, width), font);
    // The stored line is the one returned, elided or not, so the next call with the same font,
    // width and text does no shaping.
    kept.insert(std::move(key), line);
    return line;
}

} // namespace

SearchedApplicationCell::SearchedApplicationCell(SearchedApplicationViewModel row, Appearance appearance, QWidget* parent)
    : QWidget(parent)
    , m_row(std::move(row))
    , m_appearance(appearance)
    , m_titleFont(systemFont(PanelLayout::rowTitleFont))
    , m_subtitleFont(systemFont(PanelLayout::rowSubtitleFont))
{
    setAttribute(Qt::WA_Hover);
    setFixedSize(static_cast<int>(PanelLayout::rowSize.width), static_cast<int>(PanelLayout::rowSize.height));
    // The icon is a child widget placed at the leading padding and centred vertically, as a square
    // whose side is the icon's width.
    m_icon = new ImageDownloader::SUIImage(iconRequest(m_row), ImageDownloader::Binding<bool>::constant(false),
        Qt::transparent, this);
    const int side = static_cast<int>(PanelLayout::iconSize.width);
    m_icon->setGeometry(static_cast<int>(G::iconLeadingPadding), (height() - side) / 2, side, side);
}

// Returns whether the row changed; rebuild fades a row in only when this is true. A new icon URL
// replaces the request, and new texts drop the laid-out lines and repaint only the text area. A
// change in other fields returns true without repainting.
bool SearchedApplicationCell::setRow(SearchedApplicationViewModel row)
{
    if (row == m_row)
        return false;
    bool newIcon = row.iconUrl != m_row.iconUrl;
    bool newTexts = row.title != m_row.title || row.subtitle != m_row.subtitle;
    m_row = std::move(row);
    if (newIcon)
        m_icon->setRequest(iconRequest(m_row));
    if (newTexts) {
        m_textsPrepared = false;
        update(textRect());
    }
    return true;
}

void SearchedApplicationCell::setAppearance(Appearance appearance)
{
    if (appearance == m_appearance)
        return;
    m_appearance = appearance;
    update();
}

void SearchedApplicationCell::setHovered(bool hovered)
{
    if (hovered == m_isHovered)
        return;
    m_isHovered = hovered;
    update();
}

// The effect stays on the row only while it fades. At 1 or more the effect is removed, and below 0
// the opacity is clamped to 0. The cast relies on this view never setting any other effect on a
// cell.
void SearchedApplicationCell::setContentOpacity(double opacity)
{
    // The effect draws the row and its icon through an offscreen pixmap:
    // kept only while the row fades.
    if (opacity >= 1) {
        setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = static_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(effect);
    }
    effect->setOpacity(std::max(opacity, 0.0));
}

QRect SearchedApplicationCell::textRect() const
{
    // Starts one pixel past the icon's right edge plus the spacing: an icon at x 8 with side 40
    // has its right edge at 47, so the text starts at 56.
    int left = m_icon->geometry().right() + 1 + kStackSpacing;
    return QRect(left, 0, width() - left - kStackSpacing, height());
}

// Lays out both lines lazily from const callers into mutable members. setRow clears the flag when
// the title or subtitle changes.
void SearchedApplicationCell::prepareTexts() const
{
    if (m_textsPrepared)
        return;
    const int width = textRect().width();
    m_title = laidOutLine(m_row.title, m_titleFont, width);
    m_subtitle = laidOutLine(m_row.subtitle, m_subtitleFont, width);
    m_textsPrepared = true;
}

// Returns the text actually drawn, which is elided when the title does not fit.
QString SearchedApplicationCell::shownTitle() const
{
    prepareTexts();
    return m_title.text();
}

QString SearchedApplicationCell::shownSubtitle() const
{
    prepareTexts();
    return m_subtitle.text();
}

void SearchedApplicationCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_isHovered)
        painter.fillPath(roundedRect(rect(), PanelLayout::rowHighlightCornerRadius),
            qColor(dynamicInversed7Black10WhiteAlphaColor().color(), m_appearance));

    prepareTexts();
    // Title and subtitle form one block with a 1 px gap, centred vertically. With line heights 17
    // and 15 the block is 33, so in a 64 px row it starts at 15.
    const int titleHeight = QFontMetrics(m_titleFont).height();
    const int subtitleTop = 1;
    int block = titleHeight + subtitleTop + QFontMetrics(m_subtitleFont).height();
    int left = textRect().left();
    int top = (height() - block) / 2;

    painter.setFont(m_titleFont);
    painter.setPen(primaryText(m_appearance));
    painter.drawStaticText(left, top, m_title);
    painter.setFont(m_subtitleFont);
    painter.setPen(qColor(dynamicInversed50AlphaColor().color(), m_appearance));
    painter.drawStaticText(left, top + titleHeight + subtitleTop, m_subtitle);
}

void SearchedApplicationCell::enterEvent(QEnterEvent*)
{
    setHovered(true);
}

void SearchedApplicationCell::leaveEvent(QEvent*)
{
    setHovered(false);
}

// A press left to the window would start moving it (it is movable by its
// background) and the release would never reach the row.
void SearchedApplicationCell::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void SearchedApplicationCell::mouseReleaseEvent(QMouseEvent* event)
{
    // Taps only on a left-button release inside the row, handing the row's current view model to
    // the handler.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap)
        onTap(m_row);
}

// The list.

SearchedApplicationsVStackView::SearchedApplicationsVStackView(
    SearchedApplicationsVStackViewModel& viewModel, Appearance appearance, QColor backdrop, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_appearance(appearance)
    , m_background(listStyle(appearance, backdrop))
    , m_scrollBar(new QScrollBar(Qt::Vertical, this))
{
    // The host keeps the keyboard; the bar takes the pointer only.
    m_scrollBar->setFocusPolicy(Qt::NoFocus);
    m_scrollBar->setStyleSheet(scrollBarStyleSheet(appearance));
    m_scrollBar->setSingleStep(kScrollLine);
    m_scrollBar->hide();
    // Every change of scroll value moves the rows, whether from the user or from rebuild's reset
    // to 0.
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this] { layOutRows(); });
    m_frameTimer = new QTimer(this);
    m_frameTimer->setTimerType(Qt::PreciseTimer);
    // About sixty frames a second; the precise timer keeps the intervals near 16 ms.
    m_frameTimer->setInterval(16);
    connect(m_frameTimer, &QTimer::timeout, this, &SearchedApplicationsVStackView::advanceFades);
    m_subscription = viewModel.searchedApplications.publisher().sink(
        [this](const std::vector<SearchedApplicationViewModel>& rows) { rebuild(rows); });
}

// A row not yet fading starts at opacity 0 with no velocity. The timer is started with m_lastFrame
// set to now, so the first step measures from this call, not from an old frame.
void SearchedApplicationsVStackView::fadeIn(SearchedApplicationCell* cell)
{
    // A panel appearing shows its rows at once; only changes seen animate.
    if (!isVisible())
        return;
    // A row already fading goes on from where it is, without a jump.
    if (m_fading.try_emplace(cell, detail::SpringState { .value = 0, .velocity = 0 }).second)
        cell->setContentOpacity(0);
    if (!m_frameTimer->isActive()) {
        m_lastFrame = m_now();
        m_frameTimer->start();
    }
}

void SearchedApplicationsVStackView::stopFading(SearchedApplicationCell* cell)
{
    // Only a row that was fading is set back to full opacity, which also removes its effect.
    if (m_fading.erase(cell))
        cell->setContentOpacity(1);
}

void SearchedApplicationsVStackView::advanceFades()
{
    const auto now = m_now();
    // Elapsed seconds since the previous frame; the exchange makes the next frame measure from
    // now.
    const double seconds = std::chrono::duration<double>(now - std::exchange(m_lastFrame, now)).count();
    for (auto entry = m_fading.begin(); entry != m_fading.end();) {
        // Each spring is stepped toward 1. A settled row snaps to full opacity and leaves the map,
        // and erase returns the next entry so the loop stays valid.
        entry->second = kRowSpring.advanced(entry->second, 1, seconds);
        if (kRowSpring.isSettled(entry->second, 1)) {
            entry->first->setContentOpacity(1);
            entry = m_fading.erase(entry);
        } else {
            entry->first->setContentOpacity(entry->second.value);
            ++entry;
        }
    }
    // Idle once settled: no timer left running.
    if (m_fading.empty())
        m_frameTimer->stop();
}

void SearchedApplicationsVStackView::hideEvent(QHideEvent*)
{
    // Every fade ends at full opacity, so a panel shown again shows its rows at once, just as
    // fadeIn skips invisible panels.
    while (!m_fading.empty())
        stopFading(m_fading.begin()->first);
    m_frameTimer->stop();
}

// For 5 cells and 3 rows: three cells take the new rows in place and two go to the spares. For a
// later list of 4 rows, one spare comes back. A spare keeps the onTap it was given when it was
// created.
void SearchedApplicationsVStackView::rebuild(const std::vector<SearchedApplicationViewModel>& rows)
{
    // Equal rows keep their cells, and with them their icons and hover.
    if (rows == m_rows && m_cells.size() == rows.size())
        return;
    m_rows = rows;
    // The cells in place show the new rows (only those that differ repaint).
    // Cells of rows no longer there are hidden, their icons let go, and
    // shown again for the next longer list: making a row's widgets costs
    // more than painting it.
    const std::size_t kept = std::min(m_cells.size(), rows.size());
    for (std::size_t index = 0; index < kept; ++index)
        if (m_cells[index]->setRow(rows[index]))
            fadeIn(m_cells[index]);
    // Another list starts from its first row.
    m_scrollBar->setValue(0);
    // With the same count the range and positions stay the same. A scroll value that was not 0 has
    // already relaid the rows out through valueChanged.
    if (m_cells.size() == rows.size())
        return;
    while (m_cells.size() > rows.size()) {
        auto* cell = m_cells.back();
        m_cells.pop_back();
        stopFading(cell);
        cell->hide();
        // An empty row clears the cell's texts and its icon request before it waits as a spare.
        cell->setRow({});
        m_spareCells.push_back(cell);
    }
    for (std::size_t index = m_cells.size(); index < rows.size(); ++index) {
        SearchedApplicationCell* cell;
        if (!m_spareCells.empty()) {
            cell = m_spareCells.back();
            m_spareCells.pop_back();
            cell->setRow(rows[index]);
        } else {
            cell = new SearchedApplicationCell(rows[index], m_appearance, this);
            cell->onTap = [this](const SearchedApplicationViewModel& row) { m_viewModel.applicationTapped(row); };
        }
        cell->show();
        m_cells.push_back(cell);
        fadeIn(cell);
    }
    // The bar is kept above cells created after it, which Qt would otherwise stack on top.
    m_scrollBar->raise();
    layOutRows();
}

int SearchedApplicationsVStackView::contentHeight() const
{
    return static_cast<int>(G::listHeight(m_rows.size()));
}

void SearchedApplicationsVStackView::layOutRows()
{
    // Only the part of the content taller than the list scrolls. With content 700 in a list 500
    // high the range is 0 to 200 and a page is 500, and the bar shows only when something is
    // hidden.
    const int hidden = std::max(contentHeight() - height(), 0);
    m_scrollBar->setRange(0, hidden);
    m_scrollBar->setPageStep(height());
    m_scrollBar->setGeometry(width() - kScrollBarWidth - kScrollBarInset, kScrollBarInset, kScrollBarWidth,
        std::max(height() - 2 * kScrollBarInset, 0));
    m_scrollBar->setVisible(hidden > 0);
    const int offset = m_scrollBar->value();
    for (std::size_t index = 0; index < m_cells.size(); ++index)
        m_cells[index]->move(0, static_cast<int>(G::rowFrame(index).y - G::listFrame(index + 1).y) - offset);
}

void SearchedApplicationsVStackView::resizeEvent(QResizeEvent*)
{
    layOutRows();
}

void SearchedApplicationsVStackView::wheelEvent(QWheelEvent* event)
{
    // Ignored when nothing scrolls, so the wheel event goes on to the parent.
    if (!m_scrollBar->isVisible()) {
        event->ignore();
        return;
    }
    // The bar scrolls by its single step. The hovered row is then worked out again from the
    // unmoved pointer.
    QCoreApplication::sendEvent(m_scrollBar, event);
    // The rows moved under a pointer that stayed: the one now under it is
    // the hovered one, as if the pointer had moved.
    const QPoint pointer = event->position().toPoint();
    for (auto* cell : m_cells)
        cell->setHovered(cell->geometry().contains(pointer));
}

// The spare cells are updated too, so a reused cell shows the current colours. An appearance that
// stays the same returns early, even when the backdrop differs.
void SearchedApplicationsVStackView::setAppearance(Appearance appearance, QColor backdrop)
{
    if (appearance == m_appearance)
        return;
    m_appearance = appearance;
    m_background = detail::RoundedPlate(listStyle(appearance, backdrop));
    m_scrollBar->setStyleSheet(scrollBarStyleSheet(appearance));
    for (auto* cell : m_cells)
        cell->setAppearance(appearance);
    for (auto* cell : m_spareCells)
        cell->setAppearance(appearance);
    update();
}

// True for an empty list; only the rows shown are checked, not the spares.
bool SearchedApplicationsVStackView::iconsLoaded() const
{
    for (auto* cell : m_cells)
        if (!cell->icon()->imageView()->image())
            return false;
    return true;
}

void SearchedApplicationsVStackView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    m_background.paint(painter, rect());
}

// The header.

ExtensionHeaderView::ExtensionHeaderView(ExtensionHeaderViewModel& viewModel, Appearance appearance, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_appearance(appearance)
    , m_titleFont(systemFont(PanelLayout::headerTitleFont))
{
    setFixedSize(static_cast<int>(PanelLayout::headerSize.width), static_cast<int>(PanelLayout::headerSize.height));
    const int logoSide = static_cast<int>(G::logoButtonSide);
    // The logo button's highlight is rounded with a radius of 12, and the button is centred
    // vertically at the header's leading edge.
    auto* logo = new PanelButton(resourceImage(PanelLayout::logoImageName),
        QSize(static_cast<int>(PanelLayout::logoImageSize.width), static_cast<int>(PanelLayout::logoImageSize.height)),
        qColor(dynamicInversed7Black10WhiteAlphaColor().color(), appearance), 12, this);
    logo->setGeometry(0, (height() - logoSide) / 2, logoSide, logoSide);
    logo->onClick = [this] { showMenu(); };
    m_logoButton = logo;

    QSize closeSize(static_cast<int>(PanelLayout::closeButtonImageSize.width),
        static_cast<int>(PanelLayout::closeButtonImageSize.height));
    // The close image keeps only its alpha, drawn in the tint. Its invalid highlight means the
    // button never draws a hover fill.
    auto* close = new PanelButton(tinted(resourceImage(PanelLayout::closeButtonImageName),
                                      qColor(dynamicInversed25AlphaColor().color(), appearance)),
        closeSize, QColor(), 0, this);
    close->setGeometry(width() - static_cast<int>(G::closeButtonTrailingPadding) - closeSize.width(),
        (height() - closeSize.height()) / 2, closeSize.width(), closeSize.height());
    close->onClick = [this] { m_viewModel.closeClicked(); };
    m_closeButton = close;

    // An unchanged title is ignored. A new one drops the laid-out title, so the next paint shapes
    // it again.
    m_subscription = viewModel.title.publisher().sink([this](const std::string& title) {
        QString shown = QString::fromStdString(title);
        if (shown == m_title)
            return;
        m_title = std::move(shown);
        m_laidOutTitle.reset();
        update();
    });
}

bool ExtensionHeaderView::isLogoHovered() const
{
    // The cast holds because the constructor creates the logo as a PanelButton.
    return static_cast<PanelButton*>(m_logoButton)->hovered;
}

void ExtensionHeaderView::setAppearance(Appearance appearance)
{
    if (appearance == m_appearance)
        return;
    m_appearance = appearance;
    static_cast<PanelButton*>(m_logoButton)
        ->setHighlight(qColor(dynamicInversed7Black10WhiteAlphaColor().color(), appearance));
    // The close image is tinted again from the resource, because tinting replaced its colours and
    // the old tint cannot be undone.
    static_cast<PanelButton*>(m_closeButton)
        ->setImage(tinted(resourceImage(PanelLayout::closeButtonImageName),
            qColor(dynamicInversed25AlphaColor().color(), appearance)));
    update();
}

QRect ExtensionHeaderView::titleRect() const
{
    int left = m_logoButton->geometry().right() + 1 + kStackSpacing;
    // Spans from past the logo to before the close button, with the spacing on both sides.
    return QRect(left, 0, m_closeButton->geometry().left() - kStackSpacing - left, height());
}

void ExtensionHeaderView::paintEvent(QPaintEvent*)
{
    // The title changes far less often than the panel repaints: shaped once.
    if (!m_laidOutTitle)
        m_laidOutTitle = layOut(m_title, m_titleFont);
    const QRect text = titleRect();
    QPainter painter(this);
    // The clip cuts a long title at the close button's side instead of eliding it. The title is
    // centred vertically on the font's height.
    painter.setClipRect(text);
    painter.setFont(m_titleFont);
    painter.setPen(primaryText(m_appearance));
    painter.drawStaticText(text.left(), text.top() + (text.height() - QFontMetrics(m_titleFont).height()) / 2, *m_laidOutTitle);
}

QMenu* ExtensionHeaderView::makeMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    ExtensionHeaderViewModel* viewModel = &m_viewModel;
    // Each item calls a member of the header view model through a pointer, so the view model must
    // outlive the menu. The menu is the connection's context, so the connections end when it is
    // deleted.
    auto add = [menu, viewModel](LocalizedTextKey key, void (ExtensionHeaderViewModel::*action)()) {
        QAction* item = menu->addAction(QString::fromStdString(localizedText(key)));
        QObject::connect(item, &QAction::triggered, menu, [viewModel, action] { (viewModel->*action)(); });
    };
    add(LocalizedTextKey::menuTurnOffFor1Day, &ExtensionHeaderViewModel::turnOffFor1DayClicked);
    add(LocalizedTextKey::menuTurnOffFor1Week, &ExtensionHeaderViewModel::turnOffFor1WeekClicked);
    add(LocalizedTextKey::menuSettings, &ExtensionHeaderViewModel::settingsClicked);
    menu->addSeparator();
    add(LocalizedTextKey::menuAskAIAssistant, &ExtensionHeaderViewModel::askAIAssistantClicked);
    menu->setMinimumWidth(static_cast<int>(PanelLayout::logoMenuMinimumWidth));
    return menu;
}

QPoint ExtensionHeaderView::menuLocation() const
{
    const QRect image = toQRect(G::logoImageFrame());
    // The logo image's frame inside the button is mapped to screen coordinates. For a frame whose
    // lower-left corner is (405, 337), logoMenuLocation gives (330, 347).
    QPoint topLeft = m_logoButton->mapToGlobal(image.topLeft());
    auto location = G::logoMenuLocation(
        { double(topLeft.x()), double(topLeft.y()), double(image.width()), double(image.height()) });
    return QPoint(static_cast<int>(location.x), static_cast<int>(location.y));
}

void ExtensionHeaderView::showMenu()
{
    // A new menu is built on every click and deleted when it closes. onMenuBuilt sees it before
    // popup, which shows it without blocking.
    QMenu* menu = makeMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (onMenuBuilt)
        onMenuBuilt(menu);
    menu->popup(menuLocation());
}

// The panel.

ExtensionMainView::ExtensionMainView(ExtensionMainViewModel& viewModel, Appearance appearance, QWidget* parent)
    : QWidget(parent)
    , m_appearance(appearance)
    , m_background(panelStyle(appearance))
    , m_header(new ExtensionHeaderView(viewModel.extensionHeaderViewModel(), appearance, this))
    , m_list(new SearchedApplicationsVStackView(
          viewModel.searchedApplicationsVStackViewModel(), appearance, panelFill(appearance), this))
    , m_listModel(viewModel.searchedApplicationsVStackViewModel())
{
    // Keeps the area outside the rounded plate see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    // Every published list relays out the panel, since its height follows the row count.
    m_subscription = m_listModel.searchedApplications.publisher().sink([this](const auto&) { relayout(); });
}

QSize ExtensionMainView::sizeHint() const
{
    // The layout width and the height for the row count: 14 rows give 1171.
    return QSize(static_cast<int>(PanelLayout::panelWidth),
        static_cast<int>(G::panelHeight(m_listModel.searchedApplications.value().size())));
}

// nullopt removes the limit; an unchanged value does no relayout.
void ExtensionMainView::setHeightLimit(std::optional<int> height)
{
    if (height == m_heightLimit)
        return;
    m_heightLimit = height;
    relayout();
}

void ExtensionMainView::relayout()
{
    auto rows = m_listModel.searchedApplications.value().size();
    // The natural size is cut to the limit. With 14 rows on an 800 px screen the panel is 774
    // high, the list shrinks, and its resize shows the scroll bar.
    QSize size = sizeHint();
    if (m_heightLimit)
        size.setHeight(std::min(size.height(), *m_heightLimit));
    m_header->setGeometry(toQRect(G::headerFrame()));
    // The list takes what the header and the bottom inset leave.
    QRect list = toQRect(G::listFrame(rows));
    // The list gets what lies below its top and above the bottom inset, clamped between 0 and its
    // natural height.
    list.setHeight(std::clamp(size.height() - list.top() - static_cast<int>(G::listInset), 0, list.height()));
    m_list->setGeometry(list);
    // A fixed size keeps the window from being resized any other way; updateGeometry tells layouts
    // that the hint changed.
    setFixedSize(size);
    updateGeometry();
}

void ExtensionMainView::setAppearance(Appearance appearance)
{
    if (appearance == m_appearance)
        return;
    m_appearance = appearance;
    m_background = detail::RoundedPlate(panelStyle(appearance));
    m_header->setAppearance(appearance);
    m_list->setAppearance(appearance, panelFill(appearance));
    update();
}

void ExtensionMainView::changeEvent(QEvent* event)
{
    // The application's palette reaches every widget as a palette change,
    // after the desktop's colour scheme changed (or the program set one).
    if (event->type() == QEvent::PaletteChange)
        setAppearance(currentAppearance());
    // The base class still handles every change event, palette changes included.
    QWidget::changeEvent(event);
}

void ExtensionMainView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    m_background.paint(painter, rect());
}

} // namespace BrivelExtension
