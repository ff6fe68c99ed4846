#pragma once

// SearchFieldObserver: watches one host application through the
// accessibility API and turns what happens there into two streams for the
// manager:
// - `positionPublisher()`: the host window to follow and the focused search
//   field, as a pair of optional elements, each time either changes, moves
//   or goes (both present: place the panel; anything else: hide it);
// - `searchFieldValuePublisher()`: the text in the focused search field,
//   each time the focus or the text changes (the field's raw value when it
//   gains focus, then each edit through the host's query reader).
// The host's profile decides which windows count, which element is the
// field and how its text becomes a query.
//
//     auto observer = SearchFieldObserver::create(profile, accessibility, queue); // may throw
//     auto position = observer->positionPublisher().sink([](const auto& pair) { ... });
//     auto values = observer->searchFieldValuePublisher().sink([](const auto& text) { ... });
//
// Each call of a stream operation builds a new pipeline with its own
// subscriptions and registrations. Streams never fail and never complete
// while the observer lives. For each change of window (or of field) a stream
// follows the new one only: the stream it followed before is cancelled, so
// the work per notification stays the same however long the observer lives.
// Equal values in a row are all published; nothing is throttled here.
//
// Created, subscribed and released on the main thread; every value is
// produced there, inside an accessibility callback or at subscription.
// Releasing the observer removes its focused-window registration and
// releases its process observer, after which no notification arrives; the
// streams may be cancelled before or after.

#include "BrivelExtension/accessibility/AccessibilityItem.h"
#include "BrivelExtension/accessibility/Observer.h"
#include "BrivelExtension/hosts/TrackedApplication.h"

#include "platform/accessibility/Accessibility.h"
#include "platform/foundation/Error.h"
#include "platform/reactive/Publisher.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace platform::dispatch {
class MainQueue;
}

namespace BrivelExtension {

class SearchFieldObserver {
public:
    enum class Failure {
        // The host reports no windows.
        applicationWindowNotFound,
        // None of the host's windows meets its window criteria.
        noMatchingWindowFound,
    };
    // A Failure thrown as an error object.
    class FailureError : public platform::foundation::Error {
    public:
        explicit FailureError(Failure failure);
        Failure failure() const noexcept { return m_failure; }

    private:
        Failure m_failure;
    };

    using OptionalItem = std::optional<AccessibilityItem>;
    using Position = std::pair<OptionalItem, OptionalItem>;
    template<class Value>
    using Stream = platform::reactive::AnyPublisher<Value, platform::reactive::Never>;

    // Finds the host's first window that meets its criteria and starts
    // following focused-window changes. Throws FailureError when there is no
    // such window, and AXErrorObject when the desktop refuses the process
    // observer or the focused-window registration (those two are logged).
    // `queue` is where notifications arrive; it must outlive the observer.
    static std::unique_ptr<SearchFieldObserver> create(std::shared_ptr<const TrackedApplication> application,
        const platform::accessibility::Accessibility& accessibility, platform::dispatch::MainQueue& queue);

    ~SearchFieldObserver();
    SearchFieldObserver(const SearchFieldObserver&) = delete;
    SearchFieldObserver& operator=(const SearchFieldObserver&) = delete;

    const std::shared_ptr<const TrackedApplication>& application() const { return m_application; }
    const AccessibilityItem& accessibilityApplication() const { return m_accessibilityApplication; }

    // (window, search field) as described above.
    Stream<Position> positionPublisher() const;
    // The focused field's text; absent while no field is focused.
    Stream<std::optional<std::string>> searchFieldValuePublisher() const;

    // The streams the two above are made of.
    // The focused element when it is the host's search field, else absent;
    // first the field found under the application element.
    Stream<OptionalItem> focusedSearchFieldPublisher() const;
    // The followed window, each time it moves or is resized.
    Stream<AccessibilityItem> windowMovedAndResizedPublisher() const;
    // Absent, each time the followed window is destroyed.
    Stream<OptionalItem> windowClosedPublisher() const;
    // Absent when the followed window is miniaturised; the window when it
    // comes back.
    Stream<OptionalItem> windowMiniaturizedPublisher() const;

private:
    SearchFieldObserver(std::shared_ptr<const TrackedApplication> application, AccessibilityItem accessibilityApplication,
        std::shared_ptr<Observer> accessibilityObserver, AccessibilityItem initialWindow);

    // (previous, current) window for each value of the window stream.
    Stream<Position> windowTransitions() const;
    // The window stream through registration updates for `notifications`,
    // following the latest window with the stream `inner` makes.
    template<class Value, class Inner>
    Stream<Value> followWindow(std::span<const AXNotification> notifications, Inner inner) const;

    const std::shared_ptr<const TrackedApplication> m_application;
    const AccessibilityItem m_accessibilityApplication;
    const std::shared_ptr<Observer> m_accessibilityObserver;
    // The initial window, then each focused window (absent when it does not
    // count).
    Stream<OptionalItem> m_windowSubject;
};

} // namespace BrivelExtension
