// The program on a real desktop: one key typed into Chromium's address bar
// (the field then holds a three-letter query) until the panel is mapped on
// the X server, timed from the moment the key's text change reaches a
// listener on the accessibility bus, as it reaches the program. Each key
// comes after the field has been still for longer than the program's
// throttle of field values, so the throttle lets it through at once and is
// not measured. Beside it, the bare search round trip from this process to
// the same store service: what the key's path adds to the search it needs;
// and one synchronous read from the field through the accessibility bus.
//
// Where a key's time goes, from the program's log lines as this process
// sees them appear (to within about 0.1 ms): until the program starts its
// search (the event's delivery, the read of the field's text, the observer
// and the manager), the search until its outcome is back on the main
// thread, and from there until the panel is mapped (the list rebuilt, the
// window resized and painted).
//
// Needs Xvfb, at-spi2-core, chromium and xdotool; the benchmark reports an
// error where they are missing.

#include "bench/support/RatioReporter.h"
#include "bench/support/RunLength.h"

#include "BrivelExtension/services/SharedIPCClient.h"
#include "contracts/search-extension/SearchApplicationsRequest.h"
#include "platform/accessibility/atspi/AtspiDesktop.h"
#include "platform/accessibility/atspi/tests/DesktopSession.h"
#include "platform/accessibility/atspi/tests/LiveTesting.h"
#include "tools/store-service/tests/support/StoreServiceProcess.h"

#include "IPCCore/connection/tests/support/Waiting.h"
#include "logging/Logger.h"
#include "platform/concurrency/BlockingBridge.h"

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

using namespace platform::accessibility;
using namespace platform::accessibility::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using StoreService::testing::StoreServiceProcess;

namespace {

constexpr auto kDeadline = 30s;
// Longer than the program's throttle of field values (300 ms).
constexpr auto kStill = 450ms;
constexpr const char* kQuery = "pho";

// One key's time, and its stages.
struct KeySample {
    Clock::duration total;
    Clock::duration untilSearch, search, panel;
};

// The bench's observer queue, run by hand. It notes when the accessibility
// thread first posts to it: when this process heard the key, as the program
// hears it, however late the bench's own thread comes to run the post.
class HearingQueue final : public platform::dispatch::MainQueue {
public:
    platform::dispatch::TimePoint now() const override { return m_inner.now(); }
    bool isMainThread() const override { return m_inner.isMainThread(); }

    void runUntilIdle() { m_inner.runUntilIdle(); }
    void forget()
    {
        std::lock_guard lock(m_mutex);
        m_heard.reset();
    }
    std::optional<Clock::time_point> heard() const
    {
        std::lock_guard lock(m_mutex);
        return m_heard;
    }

protected:
    void enqueue(platform::dispatch::Job job) override
    {
        note();
        m_inner.async(std::move(job));
    }
    void enqueueAt(platform::dispatch::TimePoint deadline, platform::dispatch::Job job) override
    {
        note();
        m_inner.asyncAfter(deadline, std::move(job));
    }

private:
    void note()
    {
        std::lock_guard lock(m_mutex);
        if (!m_heard)
            m_heard = Clock::now();
    }

    platform::dispatch::ManualMainQueue m_inner;
    mutable std::mutex m_mutex;
    // Guarded by m_mutex.
    std::optional<Clock::time_point> m_heard;
};

// Lines the program appends to its log, each with when it was first seen.
class LogFollower {
public:
    explicit LogFollower(const std::string& path)
        : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (m_fd >= 0)
            lseek(m_fd, 0, SEEK_END);
    }
    ~LogFollower()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    LogFollower(const LogFollower&) = delete;
    LogFollower& operator=(const LogFollower&) = delete;

    // Skips what was written so far.
    void skip()
    {
        while (!poll().empty()) { }
    }

    std::vector<std::string> poll()
    {
        std::vector<std::string> lines;
        char buffer[8192];
        for (ssize_t count; m_fd >= 0 && (count = read(m_fd, buffer, sizeof buffer)) > 0;)
            m_partial.append(buffer, std::size_t(count));
        for (std::size_t end; (end = m_partial.find('\n')) != std::string::npos;) {
            lines.push_back(m_partial.substr(0, end));
            m_partial.erase(0, end + 1);
        }
        return lines;
    }

private:
    int m_fd;
    std::string m_partial;
};

class Stack {
public:
    static Stack& shared()
    {
        static std::unique_ptr<Stack> stack(new Stack());
        return *stack;
    }

    ~Stack()
    {
        if (m_client)
            IPCCore::testing::releaseAndWait(m_client);
        m_observer.reset();
        if (m_x)
            xcb_disconnect(m_x);
        if (m_session) {
            m_session->stop(m_browser);
            m_session->stop(m_program);
        }
    }

    // One key that completes the query, until the panel is mapped; from the
    // key's text change on the accessibility bus.
    KeySample keyToPanelShown()
    {
        drainX();
        m_log->skip();
        m_queue.runUntilIdle();
        m_queue.forget();
        // Not waited for yet: xdotool ends milliseconds after its key, while
        // the program is already at work, and the pump must watch meanwhile.
        pid_t pressing = m_session->spawn({ m_xdotool, "key", std::string(1, kQuery[std::strlen(kQuery) - 1]) }, "xdotool");
        std::optional<Clock::time_point> shown, searching, showing;
        pumpUntil(
            [&] {
                for (xcb_generic_event_t* event; (event = xcb_poll_for_event(m_x)); std::free(event)) {
                    auto* mapped = reinterpret_cast<xcb_map_notify_event_t*>(event);
                    if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && mapped->window == m_panel && !shown)
                        shown = Clock::now();
                }
                for (const auto& line : m_log->poll()) {
                    auto mark = [&](std::optional<Clock::time_point>& stage, const char* text) {
                        if (!stage && line.find(text) != std::string::npos)
                            stage = Clock::now();
                    };
                    mark(searching, "will make IPCClient request");
                    mark(showing, "onWindowAction: show");
                }
                return m_queue.heard() && shown && searching && showing;
            },
            [&] {
                auto seen = [](bool stage) { return stage ? "yes" : "no"; };
                return std::string("heard on the bus: ") + seen(m_queue.heard().has_value())
                    + ", search started: " + seen(searching.has_value()) + ", show: " + seen(showing.has_value())
                    + ", panel mapped: " + seen(shown.has_value());
            });
        // Let to end, never stopped: the panel can come between xdotool's
        // press and its release, and a key stopped there stays held on the X
        // server, so that the next press of it reaches no window.
        m_session->wait(pressing);
        auto heard = *m_queue.heard();
        KeySample sample { *shown - heard, *searching - heard, *showing - *searching, *shown - *showing };
        // Back to two letters: the panel goes; then still for the throttle.
        key("BackSpace");
        awaitPanel(false);
        std::this_thread::sleep_for(kStill);
        return sample;
    }

    Clock::duration searchRoundTrip()
    {
        auto started = Clock::now();
        auto found = platform::concurrency::runBlocking(
            SearchExtensionInterface::performSearchApplicationsRequest(m_client, kQuery));
        benchmark::DoNotOptimize(found);
        return Clock::now() - started;
    }

    // One synchronous read from the field through the accessibility bus (its
    // focused state: one call to the browser).
    Clock::duration readOverTheBus()
    {
        auto started = Clock::now();
        auto value = m_field->copyAttributeValue("AXFocused");
        benchmark::DoNotOptimize(value);
        return Clock::now() - started;
    }

private:
    Stack()
    {
        Tracewell::Logger::setModule(Tracewell::Logger::create("bench", {}));
        std::string whyNot;
        m_session = DesktopSession::shared(whyNot);
        if (!m_session)
            throw std::runtime_error("no private desktop: " + whyNot);
        auto chromium = findInPath("chromium");
        auto xdotool = findInPath("xdotool");
        if (!chromium || !xdotool)
            throw std::runtime_error("needs chromium and xdotool");
        m_xdotool = *xdotool;

        m_service = std::make_unique<StoreServiceProcess>(
            STORE_SERVICE_PATH, std::string(BrivelExtension::kSharedServiceName));
        if (!m_service->start())
            throw std::runtime_error("the store service did not start: " + m_service->output());
        m_client = BrivelExtension::makeSharedIPCClient(m_service->serviceName());
        searchRoundTrip(); // connects, so that no side pays for it

        setenv("QT_QPA_PLATFORM", "xcb", 1);
        m_program = m_session->spawn({ BRIVEL_EXTENSION_PATH }, "program");
        m_log = std::make_unique<LogFollower>(m_session->directory() + "/program.log");
        if (!waitUntil([&] { return contains("program", "accessibilityPermissionsIsGranted: true"); }, kDeadline))
            throw std::runtime_error("the program did not start: " + m_session->log("program"));
        m_browser = m_session->spawn(chromiumCommand(*chromium, m_session->directory() + "/chromium"), "chromium");

        m_accessibility = std::make_unique<Accessibility>(AtspiDesktop::create());
        AXUIElement application = m_accessibility->createApplication(m_browser);
        std::optional<AXUIElement> field;
        if (!waitUntil(
                [&] {
                    auto window = readAs<AXUIElement>(application, "AXFocusedWindow");
                    field = window ? findAddressBar(*window) : std::nullopt;
                    return field.has_value();
                },
                kDeadline)
            || !waitUntil([&] { return contains("program", "SearchFieldObserver initial window is"); }, kDeadline))
            throw std::runtime_error("Chromium's address bar was not found: " + m_session->log("program"));

        auto created = m_accessibility->createObserver(
            m_browser, [](const AXUIElement&, const std::string&, const std::shared_ptr<void>&) {});
        m_observer = std::move(created.observer);
        m_observer->addToMainQueue(m_queue);
        m_observer->addNotification(*field, "AXValueChanged", m_context);
        m_field = field;

        m_x = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_x))
            throw std::runtime_error("cannot reach the X server");
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_x, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_x);

        // The panel's window, from a first show.
        key("ctrl+l");
        type(kQuery);
        awaitPanel(true);
        key("BackSpace");
        awaitPanel(false);
        std::this_thread::sleep_for(kStill);
    }

    bool contains(const std::string& log, const std::string& text) const
    {
        return m_session->log(log).find(text) != std::string::npos;
    }

    void key(const std::string& name) { m_session->run({ m_xdotool, "key", name }, "xdotool"); }
    void type(const std::string& text) { m_session->run({ m_xdotool, "type", "--delay", "40", text }, "xdotool"); }

    std::vector<std::string> visiblePanels()
    {
        auto found = m_session->output({ m_xdotool, "search", "--onlyvisible", "--pid", std::to_string(m_program) });
        std::vector<std::string> ids;
        std::istringstream lines(found.value_or(""));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                ids.push_back(line);
        return ids;
    }

    void awaitPanel(bool visible)
    {
        bool reached = waitUntil(
            [&] {
                auto ids = visiblePanels();
                if (visible && ids.size() == 1)
                    m_panel = xcb_window_t(std::stoul(ids.front()));
                return ids.empty() != visible;
            },
            kDeadline);
        if (!reached)
            throw std::runtime_error(std::string("the panel did not ") + (visible ? "show: " : "hide: ")
                + m_session->log("program"));
    }

    void drainX()
    {
        for (xcb_generic_event_t* event; (event = xcb_poll_for_event(m_x));)
            std::free(event);
    }

    // `missing` names the stages not seen, for the failure.
    template<class Done, class Missing> void pumpUntil(Done done, Missing missing)
    {
        auto deadline = Clock::now() + kDeadline;
        while (true) {
            m_queue.runUntilIdle();
            if (done())
                return;
            if (Clock::now() > deadline)
                throw std::runtime_error(
                    "no panel after the key (" + missing() + "); the program logged: " + m_session->log("program"));
            std::this_thread::sleep_for(100us);
        }
    }

    DesktopSession* m_session = nullptr;
    std::string m_xdotool;
    std::unique_ptr<StoreServiceProcess> m_service;
    std::shared_ptr<IPCCore::IPCClient> m_client;
    pid_t m_program = -1, m_browser = -1;
    std::unique_ptr<Accessibility> m_accessibility;
    HearingQueue m_queue;
    std::unique_ptr<AXObserver> m_observer;
    std::shared_ptr<int> m_context = std::make_shared<int>(0);
    std::optional<AXUIElement> m_field;
    std::unique_ptr<LogFollower> m_log;
    xcb_connection_t* m_x = nullptr;
    xcb_window_t m_panel = 0;
};

// Runs `sample` once per iteration as the iteration's time, and reports the
// median in microseconds: a few slow samples on a loaded machine do not move
// it.
template<class Sample> void measure(benchmark::State& state, Sample sample)
{
    try {
        auto& stack = Stack::shared();
        std::vector<double> samples;
        for (auto _ : state) {
            double seconds = std::chrono::duration<double>(sample(stack)).count();
            samples.push_back(seconds * 1e6);
            state.SetIterationTime(seconds);
        }
        std::sort(samples.begin(), samples.end());
        state.counters["us"] = samples[samples.size() / 2];
        state.counters["min_us"] = samples.front();
        state.counters["max_us"] = samples.back();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void KeyToPanelShown(benchmark::State& state)
{
    std::vector<double> untilSearch, search, panel;
    auto micros = [](Clock::duration duration) { return std::chrono::duration<double, std::micro>(duration).count(); };
    measure(state, [&](Stack& stack) {
        auto sample = stack.keyToPanelShown();
        untilSearch.push_back(micros(sample.untilSearch));
        search.push_back(micros(sample.search));
        panel.push_back(micros(sample.panel));
        return sample.total;
    });
    if (untilSearch.empty())
        return;
    state.counters["until_search_us"] = medianOf(untilSearch);
    state.counters["search_us"] = medianOf(search);
    state.counters["panel_us"] = medianOf(panel);
}
BENCHMARK(KeyToPanelShown)->UseManualTime()->Iterations(runLength(20, 2))->Unit(benchmark::kMicrosecond);

void SearchRoundTrip(benchmark::State& state)
{
    measure(state, [](Stack& stack) { return stack.searchRoundTrip(); });
}
BENCHMARK(SearchRoundTrip)->UseManualTime()->Iterations(runLength(200, 5))->Unit(benchmark::kMicrosecond);

void ReadOverTheBus(benchmark::State& state)
{
    measure(state, [](Stack& stack) { return stack.readOverTheBus(); });
}
BENCHMARK(ReadOverTheBus)->UseManualTime()->Iterations(runLength(200, 5))->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    BenchmarkFolders::enter();
    return runBenchmarksWithRatios(
        argc, argv,
        [](const RatioReporter& reporter, std::ostream& out) {
            reporter.printRatio(out, "KeyToPanelShown", "SearchRoundTrip", "us", "us", "<= 1.5x");
            reporter.printRatio(out, "ReadOverTheBus", "SearchRoundTrip", "us", "us", "");
        },
        "DesktopBench.log");
}
