/*
 * Follows a tracked application's search field through the accessibility API as reactive streams.
 * create picks the application's first window that meets its window criteria and registers
 * focusedWindowChanged on the application element; the constructor turns that into
 * m_windowSubject, the initial window followed by one value per focus change. Every other stream
 * is built on (previous, current) transitions of that subject: for each transition it moves its
 * notification registrations off the previous element onto the current one and switches to a new
 * inner stream, so only the followed window or field reports. positionPublisher combines the
 * window streams with the focused-field stream, and searchFieldValuePublisher chains on the
 * focused field to publish its text.
 */
#include "BrivelExtension/hosts/SearchFieldObserver.h"

#include "BrivelExtension/accessibility/AXErrorObject.h"
#include "BrivelExtension/Destination.h"

#include "platform/accessibility/AXObserver.h"

#include <algorithm>
#include <array>
#include <sstream>

namespace BrivelExtension {

namespace {

using platform::reactive::Just;
using platform::reactive::Never;
using OptionalItem = SearchFieldObserver::OptionalItem;
using Position = SearchFieldObserver::Position;
template<class Value>
using Stream = SearchFieldObserver::Stream<Value>;

// Domain of every FailureError; its code is the Failure's underlying value.
constexpr std::string_view kFailureDomain = "BrivelExtension.SearchFieldObserver.Failure";

// Each list is both what followWindow registers on the followed window and what the matching
// stream keeps from the observer's output, so registration and filtering always agree.
constexpr std::array kWindowMovedAndResized { AXNotification::windowMoved, AXNotification::windowResized };
constexpr std::array kWindowClosed { AXNotification::uiElementDestroyed };
// Both directions are kept in one list; windowMiniaturizedPublisher tells them apart by name.
constexpr std::array kWindowMiniaturized { AXNotification::windowMiniaturized, AXNotification::windowDeminiaturized };

std::shared_ptr<Tracewell::Logger> logger()
{
    return Tracewell::Logger::module();
}

// Where the streams' print steps write: the module's logger at verbose level.
Destination observerTrace()
{
    return outputStream(Tracewell::Logger::module(), Tracewell::LogLevel::verbose);
}

// Log text for an element, its process and AXRole, with "nil" when the role cannot be read.
std::string textualForm(const AccessibilityItem& item)
{
    std::ostringstream text;
    text << "AXUIElement(pid: " << item.element.pid() << ", role: " << item.stringAttribute("AXRole").value_or("nil")
         << ")";
    return text.str();
}

// Pairs of (previous, current) value, the first with an absent previous one.
template<class Source>
auto transitions(Source source)
{
    // Shared by the map closure so the previous value lives across emissions; each emission pairs
    // with it and then replaces it. For emissions A, none, B the pairs are (none, A), (A, none),
    // (none, B).
    auto previous = std::make_shared<OptionalItem>();
    return source.map([previous](const OptionalItem& current) {
        Position transition { *previous, current };
        *previous = current;
        return transition;
    });
}

// Logs a failed registration call, except the one error that means the wanted state already holds,
// such as notificationNotRegistered when removing.
void logUnless(AXError result, AXError accepted, std::string_view message)
{
    if (result != AXError::success && result != accepted)
        logger()->log(AXErrorObject(result), message);
}

// The notifications the observer sends, kept by name.
template<class Transform>
auto notificationsOf(const Observer::ElementSubject& subject, std::span<const AXNotification> names, Transform transform)
{
    // Copied so the names outlive the caller's span; a linear search suffices for lists of one or
    // two names.
    std::vector<AXNotification> kept(names.begin(), names.end());
    return subject
        .filter([kept](const std::pair<AccessibilityItem, AXNotification>& pair) {
            return std::find(kept.begin(), kept.end(), pair.second) != kept.end();
        })
        .map(std::move(transform));
}

} // namespace

// Keeps the Failure beside the generic domain and code so callers can read it back without
// converting the code.
SearchFieldObserver::FailureError::FailureError(Failure failure)
    : Error(std::string(kFailureDomain), static_cast<std::int64_t>(failure))
    , m_failure(failure)
{
}

// Throws applicationWindowNotFound when the application lists no windows, noMatchingWindowFound
// when the second read fails or no window meets the criteria, and rethrows the AXErrorObject,
// after logging it, when the observer cannot be made or registered.
std::unique_ptr<SearchFieldObserver> SearchFieldObserver::create(std::shared_ptr<const TrackedApplication> application,
    const platform::accessibility::Accessibility& accessibility, platform::dispatch::MainQueue& queue)
{
    const pid_t pid = application->processIdentifier();
    AccessibilityItem applicationElement { accessibility.createApplication(pid) };
    logger()->log(Tracewell::LogLevel::verbose,
        "Accessibility application for pid " + std::to_string(pid) + " is: " + textualForm(applicationElement));

    auto windows = applicationElement.elementsAttribute("AXWindows");
    if (!windows || windows->empty())
        throw FailureError(Failure::applicationWindowNotFound);
    // Read again: the list may have changed since, and only the windows
    // there now can be followed.
    windows = applicationElement.elementsAttribute("AXWindows");
    if (!windows)
        throw FailureError(Failure::noMatchingWindowFound);
    std::optional<AccessibilityItem> initialWindow;
    // The first matching window in the list's order is taken; later matches are ignored.
    for (const auto& window : *windows) {
        if (application->windowMatchingCriteria()(AccessibilityItem { window })) {
            initialWindow = AccessibilityItem { window };
            break;
        }
    }
    if (!initialWindow)
        throw FailureError(Failure::noMatchingWindowFound);
    logger()->log(Tracewell::LogLevel::verbose, "SearchFieldObserver initial window is: " + textualForm(*initialWindow));

    std::shared_ptr<Observer> observer;
    try {
        observer = Observer::create(pid, accessibility, queue);
        // Registered on the application element rather than a window, so a focus change is heard
        // whichever window takes focus; an earlier registration counts as success.
        const auto result = observer->axObserver().addNotification(
            applicationElement.element, rawValue(AXNotification::focusedWindowChanged), observer);
        if (result != AXError::success && result != AXError::notificationAlreadyRegistered)
            throw AXErrorObject(result);
    } catch (const AXErrorObject& error) {
        logger()->log(Tracewell::LogLevel::error,
            "Couldn't create SearchFieldObserver instance with error: " + description(error.axError()));
        throw;
    }
    return std::unique_ptr<SearchFieldObserver>(
        new SearchFieldObserver(std::move(application), applicationElement, std::move(observer), *initialWindow));
}

// m_windowSubject emits the initial window at once, then one value per focusedWindowChanged from
// the observer.
SearchFieldObserver::SearchFieldObserver(std::shared_ptr<const TrackedApplication> application,
    AccessibilityItem accessibilityApplication, std::shared_ptr<Observer> accessibilityObserver,
    AccessibilityItem initialWindow)
    : m_application(std::move(application))
    , m_accessibilityApplication(std::move(accessibilityApplication))
    , m_accessibilityObserver(std::move(accessibilityObserver))
    , m_windowSubject(Just<OptionalItem>(initialWindow)
                          .merge(notificationsOf(m_accessibilityObserver->elementSubject(),
                              std::array { AXNotification::focusedWindowChanged },
                              [criteria = m_application->windowMatchingCriteria()](
                                  const std::pair<AccessibilityItem, AXNotification>& pair) -> OptionalItem {
                                  // A newly focused window that fails the criteria becomes none
                                  // instead of being skipped, so the streams stop following the
                                  // window that lost focus.
                                  if (criteria(pair.first))
                                      return pair.first;
                                  return std::nullopt;
                              })
                                  .print("FocusedWindowChanged", observerTrace()))
                          .eraseToAnyPublisher())
{
}

// Undoes the focusedWindowChanged registration made in create; the window and field registrations
// are added and removed by the streams' own transitions.
SearchFieldObserver::~SearchFieldObserver()
{
    m_accessibilityObserver->axObserver().removeNotification(
        m_accessibilityApplication.element, rawValue(AXNotification::focusedWindowChanged));
}

// Each call builds a new transitions stage with its own previous value, which starts absent.
Stream<Position> SearchFieldObserver::windowTransitions() const
{
    return transitions(m_windowSubject).eraseToAnyPublisher();
}

template<class Value, class Inner>
Stream<Value> SearchFieldObserver::followWindow(std::span<const AXNotification> notifications, Inner inner) const
{
    // The observer is held weakly: once nothing else holds it, each later transition yields a
    // stream that ends at once and touches no registration.
    std::vector<AXNotification> names(notifications.begin(), notifications.end());
    std::weak_ptr<Observer> weakObserver = m_accessibilityObserver;
    return windowTransitions()
        .map([names, weakObserver, inner](const Position& transition) -> Stream<Value> {
            auto observer = weakObserver.lock();
            if (!observer)
                return platform::reactive::Empty<Value, Never>().eraseToAnyPublisher();
            const auto& [previous, current] = transition;
            // Registrations move with focus: the previous window's names are removed before the
            // current window's are added, so only the followed window reports them.
            if (previous) {
                for (auto name : names)
                    observer->axObserver().removeNotification(previous->element, rawValue(name));
            }
            // No window to follow: the stream that followed the previous one
            // ends with this transition.
            if (!current)
                return platform::reactive::Empty<Value, Never>().eraseToAnyPublisher();
            for (auto name : names)
                observer->axObserver().addNotification(current->element, rawValue(name), observer);
            // switchToLatest drops the previous window's inner stream as soon as a new transition
            // arrives, so events from a window no longer followed never pass.
            return inner(observer->elementSubject(), *current).eraseToAnyPublisher();
        })
        .switchToLatest()
        .eraseToAnyPublisher();
}

// Emits the followed window's element on each move or resize of it.
Stream<AccessibilityItem> SearchFieldObserver::windowMovedAndResizedPublisher() const
{
    return followWindow<AccessibilityItem>(kWindowMovedAndResized,
        [](const Observer::ElementSubject& subject, const AccessibilityItem&) {
            return notificationsOf(subject, kWindowMovedAndResized,
                [](const std::pair<AccessibilityItem, AXNotification>& pair) { return pair.first; });
        })
        .print("WindowMovedAndResized", observerTrace())
        .eraseToAnyPublisher();
}

// Emits none on each destruction notification of the followed window.
Stream<OptionalItem> SearchFieldObserver::windowClosedPublisher() const
{
    return followWindow<OptionalItem>(kWindowClosed,
        [](const Observer::ElementSubject& subject, const AccessibilityItem&) {
            return notificationsOf(subject, kWindowClosed,
                [](const std::pair<AccessibilityItem, AXNotification>&) { return OptionalItem(); });
        })
        .print("WindowClosed", observerTrace())
        .eraseToAnyPublisher();
}

// Emits the window again on deminiaturize and none on miniaturize, so positionPublisher sees the
// window go and come back.
Stream<OptionalItem> SearchFieldObserver::windowMiniaturizedPublisher() const
{
    return followWindow<OptionalItem>(kWindowMiniaturized,
        [](const Observer::ElementSubject& subject, const AccessibilityItem&) {
            return notificationsOf(subject, kWindowMiniaturized,
                [](const std::pair<AccessibilityItem, AXNotification>& pair) -> OptionalItem {
                    if (pair.second == AXNotification::windowDeminiaturized)
                        return pair.first;
                    return std::nullopt;
                });
        })
        .print("WindowMiniaturizedDeminiaturized", observerTrace())
        .eraseToAnyPublisher();
}

// For each window transition, moves focusedUIElementChanged onto the application element again and
// emits the first field found there now, then each newly focused element, or none when it fails
// the field criteria; with no current window or no observer it emits a single none.
Stream<OptionalItem> SearchFieldObserver::focusedSearchFieldPublisher() const
{
    std::weak_ptr<Observer> weakObserver = m_accessibilityObserver;
    return windowTransitions()
        .map([weakObserver, application = m_accessibilityApplication,
                 criteria = m_application->searchFieldMatchingCriteria()](const Position& transition) -> Stream<OptionalItem> {
            auto observer = weakObserver.lock();
            const auto& [previous, current] = transition;
            const auto notification = rawValue(AXNotification::focusedUIElementChanged);
            // A removal with no earlier registration reports notificationNotRegistered, which is
            // expected after the first transition and is not logged.
            if (previous && observer) {
                logUnless(observer->axObserver().removeNotification(application.element, notification),
                    AXError::notificationNotRegistered,
                    "Unable to remove application 'focusedUIElementChanged' notification");
            }
            if (!current || !observer) {
                logger()->log(Tracewell::LogLevel::verbose, "Application accessibility observer is <nil>");
                return Just<OptionalItem>(std::nullopt).eraseToAnyPublisher();
            }
            logUnless(observer->axObserver().addNotification(application.element, notification, observer),
                AXError::notificationAlreadyRegistered, "Unable to add application 'focusedUIElementChanged' notification");
            // The search starts at the application element: the field may
            // sit in a part of the host that is no child of the window.
            auto found = application.findElements(criteria);
            // Only the first element in findElements' order is used as the starting field.
            OptionalItem first = found.empty() ? std::nullopt : OptionalItem(found.front());
            return Just<OptionalItem>(first)
                .merge(notificationsOf(observer->elementSubject(), std::array { AXNotification::focusedUIElementChanged },
                    [criteria](const std::pair<AccessibilityItem, AXNotification>& pair) -> OptionalItem {
                        if (criteria(pair.first))
                            return pair.first;
                        return std::nullopt;
                    }))
                .eraseToAnyPublisher();
        })
        .switchToLatest()
        .print("FocusedSearchField", observerTrace())
        .eraseToAnyPublisher();
}

// Follows the focused field: each field transition moves valueChanged from the previous field to
// the current one; the stream emits none when no field is focused.
Stream<std::optional<std::string>> SearchFieldObserver::searchFieldValuePublisher() const
{
    using OptionalText = std::optional<std::string>;
    std::weak_ptr<Observer> weakObserver = m_accessibilityObserver;
    return transitions(focusedSearchFieldPublisher())
        .map([weakObserver, extract = m_application->extractSearchFieldValue()](
                 const Position& transition) -> Stream<OptionalText> {
            auto observer = weakObserver.lock();
            const auto& [previous, current] = transition;
            const auto notification = rawValue(AXNotification::valueChanged);
            if (previous && observer) {
                logUnless(observer->axObserver().removeNotification(previous->element, notification),
                    AXError::notificationNotRegistered, "Unable to remove search field 'valueChanged' notification");
            }
            if (!current || !observer) {
                logger()->log(Tracewell::LogLevel::verbose, "Focused search field is <nil>");
                return Just<OptionalText>(std::nullopt).eraseToAnyPublisher();
            }
            // Edits are heard before the first read: one made while the read
            // is on its way is then published after it.
            logUnless(observer->axObserver().addNotification(current->element, notification, observer),
                AXError::notificationAlreadyRegistered, "Unable to add search field 'valueChanged' notification");
            // The first value is the field's raw text; only edits go through
            // the host's query reader.
            OptionalText initial = current->stringAttribute("AXValue").value_or(std::string());
            return Just<OptionalText>(initial)
                .merge(notificationsOf(observer->elementSubject(), std::array { AXNotification::valueChanged },
                    [extract](const std::pair<AccessibilityItem, AXNotification>& pair) -> OptionalText {
                        // The extractor is given the field element and decides what text is
                        // published for the edit.
                        return extract(pair.first);
                    }))
                .eraseToAnyPublisher();
        })
        .switchToLatest()
        .print("SearchFieldValue", observerTrace())
        .eraseToAnyPublisher();
}

// Pairs the latest window value with the latest focused field; combineLatest emits nothing until
// both sides have a value, then once on every change of either.
Stream<Position> SearchFieldObserver::positionPublisher() const
{
    // m_windowSubject is merged in as well, so a focus change reports the new window or none; a
    // close or miniaturize reports none and a move, resize or deminiaturize the window.
    auto windowPart = m_windowSubject.merge(
        windowMovedAndResizedPublisher().map([](const AccessibilityItem& window) { return OptionalItem(window); }),
        windowClosedPublisher(), windowMiniaturizedPublisher());
    return windowPart.combineLatest(focusedSearchFieldPublisher())
        .print("PositionPublisher", observerTrace())
        .eraseToAnyPublisher();
}

} // namespace BrivelExtension
