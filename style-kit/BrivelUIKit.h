#pragma once

// BrivelUIKit: composable styles for Qt widgets.
//
// A `Style<T>` holds one action on a `T`; `StyleComposer::buildBlock` joins
// styles for one widget class into a single style that runs them in order;
// `apply` runs a style on a widget and hands the widget back, so calls chain.
//
//     auto caption = BrivelUIKit::Style<QLineEdit>::assemble([] {
//         using S = BrivelUIKit::Style<QLineEdit>;
//         return BrivelUIKit::StyleComposer::buildBlock(S::label(), S::font(QFont("Sans", 11)),
//                                                       S::text(Qt::black, 0.6));
//     });
//     BrivelUIKit::apply(*field, caption);
//
// The program does not link the kit; it ships beside it for other hosts.

#include "style-kit/Export.h"
#include "style-kit/Style.h"
#include "style-kit/StyleComponent.h"
#include "style-kit/StyleComposer.h"
#include "style-kit/ViewLayer.h"

extern "C" {
// "@(#)PROGRAM:BrivelUIKit  PROJECT:BrivelUIKit-1" and a newline, NUL-terminated.
BRIVELUIKIT_EXPORT extern const unsigned char BrivelUIKitVersionString[];
BRIVELUIKIT_EXPORT extern const double BrivelUIKitVersionNumber;
}
