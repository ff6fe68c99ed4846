#pragma once

// StyleComposer: joins styles for one type into a single style.
//
// The joined style runs each component's action on the value it is given,
// in argument order, each exactly once; where two components set the same
// property, the later one wins. With no components, its action does nothing;
// T then cannot be deduced and is named: `StyleComposer::buildBlock<QWidget>()`.
//
//     auto heading = StyleComposer::buildBlock(Style<QLineEdit>::label(),
//                                              Style<QLineEdit>::font(titleFont));

#include "style-kit/Export.h"
#include "style-kit/Style.h"

#include <array>
#include <concepts>

namespace BrivelUIKit {

struct BRIVELUIKIT_EXPORT StyleComposer {
    StyleComposer() = delete;

    template<typename T> static Style<T> buildBlock()
    {
        return Style<T>([](T&) {});
    }

    template<typename T, typename... More>
    static Style<T> buildBlock(Style<T> first, More... more) requires(std::same_as<More, Style<T>>&&...)
    {
        std::array<Style<T>, 1 + sizeof...(More)> components { std::move(first), std::move(more)... };
        return Style<T>([components = std::move(components)](T& value) {
            for (const Style<T>& component : components)
                component.action()(value);
        });
    }
};

} // namespace BrivelUIKit
