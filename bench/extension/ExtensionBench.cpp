// The program's main road against a bare search, both in one run against the
// same store service process (sample catalogue, "photo"):
// - `ValueChangeToShow`: from a value change of Chrome's omnibox in the
//   in-memory desktop to the manager's show action: the notification, the
//   observer's streams, the throttle's leading edge (its waiting excluded:
//   virtual time has passed between changes), the search through the
//   program's client, the outcome handed back to the main queue, the show.
// - `BareSearchRoundTrip`: the same search through the same kind of client,
//   started from the main thread in a task, the main thread waiting for its
//   end the same way.
// Both wait by running the manual main queue and yielding, so neither pays
// a sleep. The module logger has no destinations here: the program writes
// its lines to files, which is not what is measured. What the IPC library
// logs goes to ExtensionBench.log in the working directory.

#include "bench/ipc/Latency.h"
#include "bench/support/RatioReporter.h"
#include "bench/support/RunLength.h"
#include "bench/extension/SearchFromMainThread.h"

#include "BrivelExtension/tracking/AppTracker.h"
#include "BrivelExtension/manager/ApplicationPromptManager.h"
#include "BrivelExtension/manager/BrivelExtensionManager.h"
#include "BrivelExtension/services/SharedIPCClient.h"
#include "contracts/search-extension/SearchApplicationsRequest.h"

#include "IPCCore/connection/tests/support/Waiting.h"
#include "platform/accessibility/inmemory/InMemoryDesktop.h"
#include "platform/concurrency/BlockingBridge.h"
#include "platform/dispatch/manual/ManualMainQueue.h"
#include "platform/reactive/Publisher.h"
#include "platform/workspace/inmemory/InMemoryWorkspace.h"

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <thread>

using namespace BrivelExtension;
using namespace std::chrono_literals;

namespace {

constexpr const char* kQuery = "photo";

// Runs the queue until `done`, yielding in between.
template<class Done>
void pumpUntil(platform::dispatch::ManualMainQueue& queue, Done done)
{
    while (true) {
        queue.runUntilIdle();
        if (done())
            return;
        std::this_thread::yield();
    }
}

void ValueChangeToShow(benchmark::State& state)
{
    try {
        SearchService service(STORE_SERVICE_PATH, "extension-bench");
        platform::dispatch::ManualMainQueue queue;
        auto desktop = platform::accessibility::InMemoryDesktop::create();
        auto workspaceDesktop = platform::workspace::InMemoryWorkspace::create();
        platform::accessibility::Accessibility accessibility { desktop };
        platform::workspace::Workspace workspace { workspaceDesktop, queue };
        platform::reactive::PassthroughSubject<platform::notifications::Notification> statusNotifications;

        workspaceDesktop->launch({ .processIdentifier = 42, .bundleIdentifier = "com.google.Chrome" });
        desktop->addApplication(42);
        auto window = desktop->addWindow(42, { { 100, 50 }, { 1000, 700 } });
        desktop->setAttribute(window, "AXSubrole", std::string("AXStandardWindow"));
        auto omnibox = desktop->addElement(window, "AXTextField");
        desktop->setAttribute(omnibox, "AXKeyShortcutsValue", std::string("\xe2\x8c\x98L"));
        desktop->focusWindow(window);
        desktop->focusElement(omnibox);

        auto tracker = std::make_shared<AppTracker>(
            SpotlightAppTracker::create(PIDObserver::create("com.apple.Spotlight", 2.0, workspace, queue), accessibility,
                workspace, queue, statusNotifications.eraseToAnyPublisher()),
            workspace);
        auto manager = BrivelExtensionManager::create({ .queue = queue,
            .accessibility = accessibility,
            .appTracker = tracker,
            .promptManager = std::make_shared<ApplicationPromptManagerMock>(),
            .factory = TrackedApplicationFactory([] { return std::vector<CGRect>(); }),
            .search = [client = service.client](std::string query) {
                return SearchExtensionInterface::performSearchApplicationsRequest(client, std::move(query));
            } });
        std::size_t shows = 0;
        manager->onWindowAction = [&shows](const BrivelExtensionManager::WindowAction& action) {
            shows += std::holds_alternative<BrivelExtensionManager::Show>(action);
        };
        manager->start();
        workspaceDesktop->activate(42);
        queue.runUntilIdle();
        if (!manager->isObserving())
            throw std::runtime_error("the manager does not observe Chrome");

        {
            LatencySamples samples(state);
            for (auto _ : state) {
                queue.advance(1s);
                const auto before = shows;
                auto start = LatencySamples::Clock::now();
                desktop->setValue(omnibox, kQuery);
                pumpUntil(queue, [&] { return shows > before; });
                samples.record(start);
            }
        }
        manager.reset();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void BareSearchRoundTrip(benchmark::State& state)
{
    try {
        SearchService service(STORE_SERVICE_PATH, "extension-bench");
        platform::dispatch::ManualMainQueue queue;
        LatencySamples samples(state);
        for (auto _ : state)
            samples.measure([&] { searchFromMainThread(service.client, kQuery, [&](auto done) { pumpUntil(queue, done); }); });
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

} // namespace

BENCHMARK(ValueChangeToShow)->UseRealTime()->MinTime(runLength(2.0, 0.05));
BENCHMARK(BareSearchRoundTrip)->UseRealTime()->MinTime(runLength(2.0, 0.05));

int main(int argc, char** argv)
{
    BenchmarkFolders::enter();
    return runBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter, std::ostream& out) {
        reporter.printRatio(out, "ValueChangeToShow", "BareSearchRoundTrip", "p50_us", "us", "<= 1.2x");
    }, "ExtensionBench.log");
}
