#pragma once

// Style<T>: a value that holds one action on a T.
//
// A style does nothing until its action runs; `apply` (StyleComponent.h) runs
// it on a widget, `StyleComposer::buildBlock` joins several into one. The
// factories below make the kit's styles for widgets (any QWidget) and text
// fields (any QLineEdit); each captures its arguments by value, so a style can
// outlive the colour or font it was made from and be applied any number of
// times. Applying again repeats the steps; nothing is ever undone.
//
//     auto card = Style<QWidget>::assemble([] {
//         return StyleComposer::buildBlock(Style<QWidget>::backgroundColor(Qt::white),
//                                          Style<QWidget>::rounded(8));
//     });
//     card.action()(*panel);
//
// Styles take no locks: an action runs on the calling thread, which for
// widgets is the GUI thread.

#include "style-kit/detail/ViewStyles.h"

#include <QColor>
#include <QFont>
#include <QLineEdit>
#include <QWidget>

#include <concepts>
#include <functional>
#include <type_traits>
#include <utility>

namespace BrivelUIKit {

template<typename T> class Style {
public:
    using Action = std::function<void(T&)>;

    // An empty `action` is a caller bug and aborts the process with a message.
    explicit Style(Action action)
        : m_action(std::move(action))
    {
        detail::checkAction(static_cast<bool>(m_action));
    }

    // The action given at construction; it never changes.
    const Action& action() const { return m_action; }

    // Calls `builder` once, at once, and returns the style it built; the
    // builder is not kept. Written around a `StyleComposer::buildBlock` call.
    template<std::invocable Builder>
    requires std::same_as<std::invoke_result_t<Builder>, Style>
    static Style assemble(Builder&& builder) { return std::forward<Builder>(builder)(); }

    // Paints the widget's layer background with `color`, turning the layer on
    // first (ViewLayer). An invalid colour leaves the layer without background.
    static Style backgroundColor(QColor color) requires std::derived_from<T, QWidget>
    {
        return Style([color](T& view) { detail::backgroundColor(view, color); });
    }

    // Rounds the widget's layer corners by `radius` and clips the widget and
    // its children to them, turning the layer on first. `rounded(0)` still
    // turns the layer and clipping on.
    static Style rounded(qreal radius) requires std::derived_from<T, QWidget>
    {
        return Style([radius](T& view) { detail::rounded(view, radius); });
    }

    // Sets the field's text colour to `color` with its alpha replaced by
    // `alpha`, whatever the colour's own alpha; `alpha` is clamped to [0, 1].
    static Style text(QColor color, qreal alpha) requires std::derived_from<T, QLineEdit>
    {
        return Style([color, alpha](T& field) { detail::text(field, color, alpha); });
    }

    static Style font(QFont font) requires std::derived_from<T, QLineEdit>
    {
        return Style([font = std::move(font)](T& field) { detail::font(field, font); });
    }

    // Makes the field a plain label: not selectable, not editable, without
    // frame and without background of its own.
    static Style label() requires std::derived_from<T, QLineEdit>
    {
        return Style([](T& field) { detail::label(field); });
    }

private:
    Action m_action;
};

} // namespace BrivelUIKit
