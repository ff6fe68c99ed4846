#pragma once

// Binding: a two-way reference to a value owned elsewhere: reading calls
// the getter, writing the setter. `constant` reads a fixed value and drops
// every write.
//
//     bool loaded = false;
//     auto binding = Binding<bool>([&] { return loaded; }, [&](bool value) { loaded = value; });

#include <functional>

namespace ImageDownloader {

template<class T>
class Binding {
public:
    Binding(std::function<T()> get, std::function<void(T)> set)
        : m_get(std::move(get))
        , m_set(std::move(set))
    {
    }
    static Binding constant(T value)
    {
        return Binding([value] { return value; }, [](T) {});
    }

    T get() const { return m_get(); }
    void set(T value) const { m_set(std::move(value)); }

private:
    std::function<T()> m_get;
    std::function<void(T)> m_set;
};

} // namespace ImageDownloader
