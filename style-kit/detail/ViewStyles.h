#pragma once

// The steps behind Style<T>'s factories, compiled once in the library and
// called from the header templates with the widget as its Qt base class.

#include "style-kit/Export.h"

#include <QtGlobal>

class QColor;
class QFont;
class QLineEdit;
class QWidget;

namespace BrivelUIKit::detail {

BRIVELUIKIT_EXPORT void checkAction(bool present);

BRIVELUIKIT_EXPORT void backgroundColor(QWidget& view, const QColor& color);
BRIVELUIKIT_EXPORT void rounded(QWidget& view, qreal radius);

BRIVELUIKIT_EXPORT void text(QLineEdit& field, const QColor& color, qreal alpha);
BRIVELUIKIT_EXPORT void font(QLineEdit& field, const QFont& font);
BRIVELUIKIT_EXPORT void label(QLineEdit& field);

} // namespace BrivelUIKit::detail
