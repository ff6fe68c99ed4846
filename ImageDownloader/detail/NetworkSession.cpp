#include "ImageDownloader/detail/NetworkSession.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <strings.h>
#include <thread>
#include <unordered_map>
#include <vector>

#include <pthread.h>

namespace ImageDownloader::detail {

namespace {

constexpr std::chrono::seconds kNetworkStopTimeout { 5 };
// The longest wait for socket activity; a wake-up or one of libcurl's own
// timers ends it sooner.
constexpr int kNetworkPollMilliseconds = 1000;
constexpr long kNetworkConnectionsPerHost = 6;

using Reason = RetrieveError::Reason;

bool isSuccessStatus(long status)
{
    return status >= 200 && status < 300;
}

// One download, used on the network thread only; its easy handle points
// back at it.
class Transfer {
public:
    Transfer(std::shared_ptr<RetrieveOperation> operation, NetworkSession::Done done, const NetworkSession::Limits& limits)
        : m_operation(std::move(operation))
        , m_done(std::move(done))
        , m_url(m_operation->url.toString().toStdString())
        , m_maxBody(limits.maxBodyBytes)
        , m_wentSecure(m_operation->url.scheme().compare("https", Qt::CaseInsensitive) == 0)
    {
    }
    ~Transfer()
    {
        if (m_multi)
            curl_multi_remove_handle(m_multi, m_easy);
        if (m_easy)
            curl_easy_cleanup(m_easy);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Adds the download to `multi`; the reason when it cannot start.
    std::optional<std::string> begin(CURLM* multi, const NetworkSession::Limits& limits)
    {
        m_easy = curl_easy_init();
        if (!m_easy)
            return "cannot make a download handle";
        const auto url = m_operation->url.toEncoded().toStdString();
        const auto timeout = std::max<long>(1, static_cast<long>(limits.timeout.count()));
        const long stallSeconds = std::max<long>(1, (timeout + 999) / 1000);
        const CURLcode codes[] = {
            curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str()),
            curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https"),
            // A redirect never leaves https (later hops: `beforeRequest`).
            curl_easy_setopt(m_easy, CURLOPT_REDIR_PROTOCOLS_STR, m_wentSecure ? "https" : "http,https"),
            curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 1L),
            curl_easy_setopt(m_easy, CURLOPT_MAXREDIRS, static_cast<long>(limits.maximumRedirects)),
            curl_easy_setopt(m_easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_maxBody)),
            curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT_MS, timeout),
            // Stalled: less than a byte a second for the whole time-out.
            curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_LIMIT, 1L),
            curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_TIME, stallSeconds),
            curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L),
            // Released at once, without waiting for a name look-up in flight.
            curl_easy_setopt(m_easy, CURLOPT_QUICK_EXIT, 1L),
            curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &Transfer::receive),
            curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this),
            curl_easy_setopt(m_easy, CURLOPT_PREREQFUNCTION, &Transfer::beforeRequest),
            curl_easy_setopt(m_easy, CURLOPT_PREREQDATA, this),
            curl_easy_setopt(m_easy, CURLOPT_PRIVATE, this),
            curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_error),
        };
        for (auto code : codes) {
            if (code != CURLE_OK)
                return std::string("cannot set up the download: ") + curl_easy_strerror(code);
        }
        if (auto code = curl_multi_add_handle(multi, m_easy); code != CURLM_OK)
            return std::string("cannot start the download: ") + curl_multi_strerror(code);
        m_multi = multi;
        return std::nullopt;
    }

    static Transfer* of(CURL* easy)
    {
        char* pointer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &pointer);
        return reinterpret_cast<Transfer*>(pointer);
    }

    // What the finished download gives, by `result` and what it saw.
    std::variant<QByteArray, RetrieveError> outcome(CURLcode result)
    {
        if (m_overCap || result == CURLE_FILESIZE_EXCEEDED)
            return failure("response body larger than " + std::to_string(m_maxBody) + " bytes");
        if (m_insecureRedirect)
            return failure("redirect from https to http refused");
        // A redirect loop, or one to a refused scheme (the first URL's was
        // checked), ends on a 3xx answer: the redirect is what counts.
        if (result == CURLE_TOO_MANY_REDIRECTS || result == CURLE_UNSUPPORTED_PROTOCOL)
            return failure(message(result));
        long status = 0;
        curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
        if (status != 0 && !isSuccessStatus(status))
            return RetrieveError::response(Reason::invalidHTTPStatusCode, m_url, static_cast<int>(status),
                "HTTP status " + std::to_string(status));
        if (result != CURLE_OK)
            return failure(message(result));
        if (status == 0)
            return RetrieveError::response(Reason::noURLResponse, m_url);
        return std::move(m_body);
    }

    RetrieveOperation& operation() { return *m_operation; }
    const std::string& url() const { return m_url; }
    NetworkSession::Done takeDone() { return std::move(m_done); }

private:
    RetrieveError failure(std::string message) const
    {
        return RetrieveError::response(Reason::urlSessionError, m_url, 0, std::move(message));
    }
    std::string message(CURLcode result) const { return m_error[0] ? m_error : curl_easy_strerror(result); }

    static size_t receive(char* data, size_t size, size_t count, void* context)
    {
        auto& transfer = *static_cast<Transfer*>(context);
        long status = 0;
        curl_easy_getinfo(transfer.m_easy, CURLINFO_RESPONSE_CODE, &status);
        if (!isSuccessStatus(status))
            return 0; // the body of a failed answer is not wanted
        const auto length = size * count;
        if (static_cast<std::int64_t>(transfer.m_body.size()) + static_cast<std::int64_t>(length) > transfer.m_maxBody) {
            transfer.m_overCap = true;
            transfer.m_body.clear();
            return 0;
        }
        transfer.m_body.append(data, static_cast<qsizetype>(length));
        return length;
    }

    // Before each request of a redirect chain, once connected: after a hop
    // over https, none goes over http.
    static int beforeRequest(void* context, char*, char*, int, int)
    {
        auto& transfer = *static_cast<Transfer*>(context);
        char* url = nullptr;
        curl_easy_getinfo(transfer.m_easy, CURLINFO_EFFECTIVE_URL, &url);
        bool secure = url && ::strncasecmp(url, "https:", 6) == 0;
        if (secure) {
            transfer.m_wentSecure = true;
        } else if (transfer.m_wentSecure) {
            transfer.m_insecureRedirect = true;
            return CURL_PREREQFUNC_ABORT;
        }
        return CURL_PREREQFUNC_OK;
    }

    std::shared_ptr<RetrieveOperation> m_operation;
    NetworkSession::Done m_done;
    const std::string m_url;
    const std::int64_t m_maxBody;
    CURL* m_easy = nullptr;
    CURLM* m_multi = nullptr; // set once the handle is in it
    QByteArray m_body;
    bool m_overCap = false;
    bool m_wentSecure;
    bool m_insecureRedirect = false;
    char m_error[CURL_ERROR_SIZE] = {};
};

RetrieveError stoppedError(const RetrieveOperation& operation)
{
    return RetrieveError::request(Reason::taskCancelled, operation.url.toString().toStdString(),
        "the image manager has stopped");
}

} // namespace

struct NetworkSession::Core : std::enable_shared_from_this<Core> {
    struct Start {
        std::uint64_t id;
        std::shared_ptr<RetrieveOperation> operation;
        Done done;
    };
    struct Cancel {
        std::uint64_t id;
    };
    using Command = std::variant<Start, Cancel>;

    explicit Core(Limits limits)
        : limits(limits)
    {
    }

    // Queues `command` for the network thread, which the first command
    // starts; false once the session stops.
    bool post(Command command)
    {
        std::lock_guard lock(mutex);
        if (isStopping)
            return false;
        if (!multi) {
            NetworkSession::initializeGlobalState();
            multi = curl_multi_init();
            if (!multi)
                return false;
            // A list of icons from one server shares a few connections, as
            // browsers do, instead of opening one for each at once.
            curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kNetworkConnectionsPerHost);
            thread = std::thread([core = shared_from_this()] { core->run(); });
            ::pthread_setname_np(thread.native_handle(), "image-network");
        }
        commands.push_back(std::move(command));
        curl_multi_wakeup(multi);
        return true;
    }

    void stop()
    {
        std::unique_lock lock(mutex);
        if (!isStopping) {
            isStopping = true;
            if (multi)
                curl_multi_wakeup(multi);
        }
        if (!thread.joinable())
            return;
        auto network = std::move(thread);
        if (network.get_id() == std::this_thread::get_id()) {
            network.detach();
            return;
        }
        bool ended = hasStopped.wait_for(lock, kNetworkStopTimeout, [this] { return isStopped; });
        lock.unlock();
        if (ended)
            network.join();
        else
            network.detach(); // stuck in a call that does not return: it keeps its core until it does
    }

    void run()
    {
        for (;;) {
            std::vector<Command> batch;
            bool stopping;
            {
                std::lock_guard lock(mutex);
                batch.swap(commands);
                stopping = isStopping;
            }
            for (auto& command : batch)
                apply(command, stopping);
            if (stopping)
                break;
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE)
                    complete(message->easy_handle, message->data.result);
            }
            curl_multi_poll(multi, nullptr, 0, kNetworkPollMilliseconds, nullptr);
        }
        for (auto& [id, transfer] : transfers)
            transfer->operation().finish(stoppedError(transfer->operation()));
        transfers.clear();
        curl_multi_cleanup(multi);
        std::lock_guard lock(mutex);
        multi = nullptr;
        isStopped = true;
        hasStopped.notify_all();
    }

    void apply(Command& command, bool stopping)
    {
        if (auto* cancel = std::get_if<Cancel>(&command)) {
            // Its operation has finished already, with the cancellation.
            transfers.erase(cancel->id);
            return;
        }
        auto& start = std::get<Start>(command);
        if (stopping) {
            start.operation->finish(stoppedError(*start.operation));
            return;
        }
        if (start.operation->isCancelled())
            return;
        auto transfer = std::make_unique<Transfer>(start.operation, std::move(start.done), limits);
        if (auto failure = transfer->begin(multi, limits)) {
            auto done = transfer->takeDone();
            auto url = transfer->url();
            transfer.reset();
            done(RetrieveError::response(Reason::urlSessionError, url, 0, *failure));
            return;
        }
        transfers.emplace(start.id, std::move(transfer));
    }

    void complete(CURL* easy, CURLcode result)
    {
        auto* finished = Transfer::of(easy);
        auto found = std::find_if(transfers.begin(), transfers.end(),
            [finished](const auto& entry) { return entry.second.get() == finished; });
        if (found == transfers.end())
            return;
        auto transfer = std::move(found->second);
        transfers.erase(found);
        auto outcome = transfer->outcome(result);
        bool isCancelled = transfer->operation().isCancelled();
        auto done = transfer->takeDone();
        transfer.reset(); // out of the multi handle before anything else runs
        if (!isCancelled)
            done(std::move(outcome));
    }

    const Limits limits;
    std::atomic<std::uint64_t> nextID { 1 };
    std::mutex mutex;
    std::condition_variable hasStopped;
    bool isStopping = false; // guarded by mutex
    bool isStopped = false; // guarded by mutex
    // Made with the thread; others touch it (a wake-up) only under mutex
    // and before stopping, so never after the thread has cleaned it up.
    CURLM* multi = nullptr;
    std::vector<Command> commands; // guarded by mutex
    std::thread thread; // guarded by mutex
    std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> transfers; // network thread only
};

void NetworkSession::initializeGlobalState()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

NetworkSession::NetworkSession(Limits limits)
    : m_core(std::make_shared<Core>(limits))
{
}

NetworkSession::~NetworkSession()
{
    stop();
}

void NetworkSession::stop()
{
    m_core->stop();
}

void NetworkSession::start(std::shared_ptr<RetrieveOperation> operation, Done done)
{
    const auto id = m_core->nextID.fetch_add(1);
    std::weak_ptr<Core> weakCore = m_core;
    // Cancellation comes from any thread; the transfer ends on the network
    // thread. A cancellation before the start is seen there too.
    operation->setCancelHandler([weakCore, id] {
        if (auto core = weakCore.lock())
            core->post(Core::Cancel { id });
    });
    if (!m_core->post(Core::Start { id, operation, std::move(done) }))
        operation->finish(stoppedError(*operation));
}

} // namespace ImageDownloader::detail
