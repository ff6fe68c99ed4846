#pragma once

// StyleComponent: the objects a style can be applied to in a chain.
//
// Every widget is one (QWidget and its subclasses, QLineEdit included).
// Another class of identity objects joins by specialising
// `IsStyleComponent<T>` to derive from `std::true_type`; value types cannot.
//
//     apply(apply(*field, Style<QLineEdit>::label()), Style<QLineEdit>::font(small));

#include "style-kit/Style.h"

#include <QWidget>

#include <concepts>
#include <type_traits>

namespace BrivelUIKit {

template<typename T> struct IsStyleComponent : std::bool_constant<std::derived_from<T, QWidget>> {
};

template<typename T>
concept StyleComponent = std::is_class_v<T> && IsStyleComponent<T>::value;

// Runs `style`'s action on `component` and returns `component` itself, the
// same object, so that further styles can be applied to the result. The style
// is for exactly the component's own class, as a `Style<QLineEdit>` for a
// QLineEdit. Runs on the calling thread.
template<StyleComponent C> C& apply(C& component, const Style<std::type_identity_t<C>>& style)
{
    style.action()(component);
    return component;
}

} // namespace BrivelUIKit
