#pragma once

// Published: a view-model field whose every assignment is published (the
// field half of the observable-object interface).
//
// Every `set`, also of an equal value, first sends on the owner's
// `objectWillChange` (when given one), then stores the value, then delivers
// it to the subscribers of `publisher()`, which get the current value when
// they subscribe and each assigned value after it.
//
//     Published<std::vector<Row>> searchedApplications { {}, objectWillChange };
//     searchedApplications.set(rows);
//     auto redraw = searchedApplications.publisher().sink([this](const auto& rows) { rebuild(rows); });
//
// Thread: a view-model field, read and assigned on the main thread; the
// deliveries run inside `set`. Differs from the platform's published
// property in one point: its field publisher delivers after the value is
// stored (the platform's delivers before, so a subscriber reading the field
// there would see the old value).

#include "platform/reactive/ObservableObjectPublisher.h"
#include "platform/reactive/Publisher.h"
#include "platform/reactive/AnyPublisher.h"
#include "platform/reactive/CurrentValueSubject.h"

#include <optional>
#include <utility>

namespace platform::reactive {

template<class T>
class Published {
public:
    explicit Published(T initial)
        : m_subject(std::move(initial))
    {
    }
    Published(T initial, const ObservableObjectPublisher& owner)
        : m_subject(std::move(initial))
        , m_owner(owner)
    {
    }

    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    T value() const { return m_subject.value(); }

    void set(const T& value)
    {
        if (m_owner)
            m_owner->send();
        m_subject.send(value);
    }

    // The current value at subscription, then every assigned value.
    AnyPublisher<T, Never> publisher() const { return m_subject.eraseToAnyPublisher(); }

private:
    CurrentValueSubject<T> m_subject;
    std::optional<ObservableObjectPublisher> m_owner;
};

} // namespace platform::reactive
