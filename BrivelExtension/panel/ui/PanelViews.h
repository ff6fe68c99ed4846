#pragma once

// The panel's Qt widgets, painted from the layout constants and the named
// colours: `ExtensionMainView` (the rounded, bordered panel) holds an
// `ExtensionHeaderView` (logo menu button, title, close button) and a
// `SearchedApplicationsVStackView` of `SearchedApplicationCell` rows, each
// with its icon loaded through an `SUIImage`.
//
//     auto* view = new ExtensionMainView(model, Appearance::dark);
//     window->setContent(view);
//
// The views follow their view models' published fields; clicks go back to
// the view models. They draw in the light or the dark appearance, and
// `ExtensionMainView` switches them all when the application's palette
// changes (the desktop's colour scheme changed; Qt 6.4 tells it no other
// way). GUI thread only.

#include "BrivelExtension/resources/DynamicColor.h"
#include "BrivelExtension/panel/PanelViewModels.h"
#include "BrivelExtension/panel/ui/detail/RoundedPlate.h"
#include "BrivelExtension/panel/ui/detail/Spring.h"

#include "platform/reactive/AnyCancellable.h"

#include <QMenu>
#include <QPointer>
#include <QStaticText>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace ImageDownloader {
class SUIImage;
}

class QScrollBar;
class QTimer;

namespace BrivelExtension {

QColor qColor(const DynamicColor& color, Appearance appearance);
// The appearance the application's palette suggests, which the desktop's
// colour scheme sets.
Appearance currentAppearance();

class SearchedApplicationCell : public QWidget {
public:
    SearchedApplicationCell(SearchedApplicationViewModel row, Appearance appearance, QWidget* parent = nullptr);

    const SearchedApplicationViewModel& row() const { return m_row; }
    // Shows `row` instead; an equal row changes nothing (and returns
    // false), and the icon is loaded again only when its URL differs.
    bool setRow(SearchedApplicationViewModel row);
    // The whole row, icon included, drawn at `opacity` (1 is plain).
    void setContentOpacity(double opacity);
    void setAppearance(Appearance appearance);
    bool isHovered() const { return m_isHovered; }
    // For rows that move under a pointer that stays (the list scrolled).
    void setHovered(bool hovered);
    ImageDownloader::SUIImage* icon() const { return m_icon; }
    // The texts as drawn: each on one line, cut with an ellipsis at the end.
    QString shownTitle() const;
    QString shownSubtitle() const;

    std::function<void(const SearchedApplicationViewModel&)> onTap;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRect textRect() const;
    // The two lines elided and laid out, made on first use after each row.
    void prepareTexts() const;

    SearchedApplicationViewModel m_row;
    Appearance m_appearance;
    bool m_isHovered = false;
    ImageDownloader::SUIImage* m_icon = nullptr;
    QFont m_titleFont;
    QFont m_subtitleFont;
    mutable bool m_textsPrepared = false;
    mutable QStaticText m_title;
    mutable QStaticText m_subtitle;
};

// While the list is shown, rows that change (by the rows' equality) and rows
// that appear fade in on a spring (response 0.15 s, damping 0.85); a change
// during the fade continues from the opacity reached. Equal rows, and rows
// set while the list is hidden, show at once. One timer on the GUI thread
// drives every fading row and stops when they have settled.
//
// The list is as high as its parent makes it. Rows that do not fit scroll:
// the wheel or a thin scroll bar over the rows' trailing margin moves them,
// and new rows start from the top.
class SearchedApplicationsVStackView : public QWidget {
public:
    // `backdrop` is the colour the list is drawn on, when that is one
    // opaque colour (invalid otherwise).
    SearchedApplicationsVStackView(SearchedApplicationsVStackViewModel& viewModel, Appearance appearance,
        QColor backdrop = QColor(), QWidget* parent = nullptr);

    const std::vector<SearchedApplicationCell*>& cells() const { return m_cells; }
    // `backdrop` as in the constructor.
    void setAppearance(Appearance appearance, QColor backdrop = QColor());
    // The height of all its rows; where the list is lower, they scroll.
    int contentHeight() const;
    // Shown only while the rows do not all fit.
    QScrollBar* scrollBar() const { return m_scrollBar; }
    // Whether every row's icon has arrived.
    bool iconsLoaded() const;
    // Whether some row is still fading in.
    bool isAnimating() const { return !m_fading.empty(); }
    // The fading rows and where each is (for tests).
    const std::unordered_map<SearchedApplicationCell*, detail::SpringState>& fadingRows() const { return m_fading; }
    // What the fades' frames take their time from: the steady clock, unless
    // a test moves the time itself, so that a stalled loop cannot finish a
    // fade between two looks.
    using FrameClock = std::function<std::chrono::steady_clock::time_point()>;
    void setFrameClock(FrameClock now) { m_now = std::move(now); }

    static constexpr detail::Spring kRowSpring { .response = 0.15, .dampingFraction = 0.85 };

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void rebuild(const std::vector<SearchedApplicationViewModel>& rows);
    // Fits the scroll bar to the rows and the height, and puts the rows at
    // its offset.
    void layOutRows();
    void fadeIn(SearchedApplicationCell* cell);
    void stopFading(SearchedApplicationCell* cell);
    void advanceFades();

    SearchedApplicationsVStackViewModel& m_viewModel;
    Appearance m_appearance;
    detail::RoundedPlate m_background;
    QScrollBar* m_scrollBar; // a child, above the rows
    std::vector<SearchedApplicationViewModel> m_rows;
    std::vector<SearchedApplicationCell*> m_cells;
    std::vector<SearchedApplicationCell*> m_spareCells; // hidden, showing no row
    std::unordered_map<SearchedApplicationCell*, detail::SpringState> m_fading; // opacity toward 1
    QTimer* m_frameTimer; // a child: runs only while rows fade
    FrameClock m_now = std::chrono::steady_clock::now;
    std::chrono::steady_clock::time_point m_lastFrame;
    platform::reactive::AnyCancellable m_subscription;
};

class ExtensionHeaderView : public QWidget {
public:
    ExtensionHeaderView(ExtensionHeaderViewModel& viewModel, Appearance appearance, QWidget* parent = nullptr);

    QWidget* logoButton() const { return m_logoButton; }
    QWidget* closeButton() const { return m_closeButton; }
    QString title() const { return m_title; }
    bool isLogoHovered() const;
    void setAppearance(Appearance appearance);

    // The logo menu, built anew: its entries target the view model.
    QMenu* makeMenu(QWidget* parent);
    // Opens it beside the logo as it lies now on the screen.
    void showMenu();
    // The menu's top-left corner on the screen for the logo's current
    // place: left of and below the logo's image (not its larger button).
    QPoint menuLocation() const;
    // Called with each menu just built, before it opens (for tests).
    std::function<void(QMenu*)> onMenuBuilt;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect titleRect() const;

    ExtensionHeaderViewModel& m_viewModel;
    Appearance m_appearance;
    QString m_title;
    QFont m_titleFont;
    // The title laid out, made on first use after each change.
    mutable std::optional<QStaticText> m_laidOutTitle;
    QWidget* m_logoButton = nullptr;
    QWidget* m_closeButton = nullptr;
    platform::reactive::AnyCancellable m_subscription;
};

// As high as its content, or lower when limited: its list then scrolls.
// Follows the application's palette from the appearance it was made with.
class ExtensionMainView : public QWidget {
public:
    ExtensionMainView(ExtensionMainViewModel& viewModel, Appearance appearance, QWidget* parent = nullptr);

    ExtensionHeaderView* header() const { return m_header; }
    SearchedApplicationsVStackView* list() const { return m_list; }
    Appearance appearance() const { return m_appearance; }
    // Draws the whole panel in `appearance`.
    void setAppearance(Appearance appearance);
    // The panel no higher than `height` (the window's room on the screen);
    // none: as high as its content.
    void setHeightLimit(std::optional<int> height);

    // The size of the whole content, whatever the limit.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void relayout();

    Appearance m_appearance;
    std::optional<int> m_heightLimit;
    detail::RoundedPlate m_background;
    ExtensionHeaderView* m_header;
    SearchedApplicationsVStackView* m_list;
    SearchedApplicationsVStackViewModel& m_listModel;
    platform::reactive::AnyCancellable m_subscription;
};

} // namespace BrivelExtension
