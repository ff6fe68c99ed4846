#include "ImageDownloader/detail/NetworkSession.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <strings.h>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace ImageDownloader::detail {

namespace {

using Clock = std::chrono::steady_clock;
using Reason = RetrieveError::Reason;

constexpr std::chrono::seconds kNetworkStopTimeout { 5 };
// The longest wait for socket activity; a wake-up, one of libcurl's own
// timers or a download's time limit ends it sooner.
constexpr std::chrono::milliseconds kNetworkPoll { 1000 };
constexpr long kNetworkConnectionsPerHost = 6;
// Never through a proxy (CIDR blocks: libcurl 7.86 and later); 0.0.0.0
// reaches this machine as well. The IPv6 spellings of this machine beyond
// ::1 are named host by host instead (see `isLocalIPv6`).
constexpr const char* kLoopbackHosts = "localhost,127.0.0.0/8,::1,0.0.0.0";

bool isSuccessStatus(long status)
{
    return status >= 200 && status < 300;
}

std::string describe(std::chrono::milliseconds time)
{
    if (time.count() % 1000 == 0)
        return std::to_string(time.count() / 1000) + " s";
    return std::to_string(time.count()) + " ms";
}

// The hosts reached without a proxy: loopback, and the user's list, which
// libcurl reads from no_proxy (else NO_PROXY) only while the option is
// unset. "*" alone means every host; libcurl reads it so only alone.
std::string hostsWithoutProxy()
{
    const char* user = std::getenv("no_proxy");
    if (!user || !*user)
        user = std::getenv("NO_PROXY");
    std::string list = user ? user : "";
    auto first = list.find_first_not_of(" \t");
    auto last = list.find_last_not_of(" \t");
    list = first == std::string::npos ? std::string() : list.substr(first, last - first + 1);
    if (list == "*")
        return list;
    return list.empty() ? kLoopbackHosts : list + "," + kLoopbackHosts;
}

// Whether `host`, as libcurl writes it (an IPv6 address without its
// brackets), reaches this machine as loopback does: the unspecified address
// ::, and the IPv4-mapped ::ffff:127.0.0.0/104 and ::ffff:0.0.0.0, which
// Linux connects to locally as it does 127.0.0.0/8 and 0.0.0.0. libcurl
// 7.88 compares an IPv6 host with the hosts without a proxy as text only,
// so that no block of them matches it, and keeps the address as the URL
// spells it when that is shorter ("::ffff:7f00:1"): such a host is named in
// the list exactly.
bool isLocalIPv6(const std::string& host)
{
    in6_addr address {};
    if (::inet_pton(AF_INET6, host.c_str(), &address) != 1)
        return false;
    if (IN6_IS_ADDR_UNSPECIFIED(&address))
        return true;
    if (!IN6_IS_ADDR_V4MAPPED(&address))
        return false;
    const auto* v4 = address.s6_addr + 12;
    return v4[0] == 127 || (v4[0] == 0 && v4[1] == 0 && v4[2] == 0 && v4[3] == 0);
}

// A URL as libcurl reads it, resolved against `base` when there is one (as
// libcurl resolves a redirect's Location).
struct ParsedURL {
    std::string url;
    std::string scheme;
    std::string host; // without the brackets of an IPv6 address
};

std::optional<ParsedURL> parseURL(const char* base, const std::string& url)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle || (base && curl_url_set(handle.get(), CURLUPART_URL, base, 0) != CURLUE_OK)
        || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE)
            != CURLUE_OK)
        return std::nullopt;
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(handle.get(), which, &text, 0) != CURLUE_OK)
            return std::nullopt;
        std::string copy(text);
        curl_free(text);
        return copy;
    };
    auto whole = part(CURLUPART_URL);
    auto scheme = part(CURLUPART_SCHEME);
    auto host = part(CURLUPART_HOST);
    if (!whole || !scheme || !host)
        return std::nullopt;
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
        host = host->substr(1, host->size() - 2);
    return ParsedURL { std::move(*whole), std::move(*scheme), std::move(*host) };
}

// Why a download cannot start, when one of the options set for it failed.
std::optional<std::string> setUpFailure(std::span<const CURLcode> codes)
{
    for (auto code : codes) {
        if (code != CURLE_OK)
            return std::string("cannot set up the download (") + curl_easy_strerror(code) + ")";
    }
    return std::nullopt;
}

// One download, used on the network thread only; its easy handle points
// back at it. Its body's bytes are counted in `budget` as they arrive.
class Transfer {
public:
    Transfer(std::uint64_t id, std::shared_ptr<RetrieveOperation> operation, NetworkSession::Done done,
        const NetworkSession::Limits& limits, DownloadBudget& budget)
        : m_id(id)
        , m_operation(std::move(operation))
        , m_done(std::move(done))
        , m_url(m_operation->url.toString().toStdString())
        , m_maxBody(limits.maxBodyBytes)
        , m_timeLimit(limits.timeLimit)
        , m_budget(budget)
        , m_wentSecure(m_operation->url.scheme().compare("https", Qt::CaseInsensitive) == 0)
        , m_redirectsLeft(limits.maximumRedirects)
    {
    }
    ~Transfer()
    {
        if (m_multi)
            curl_multi_remove_handle(m_multi, m_easy);
        if (m_easy)
            curl_easy_cleanup(m_easy);
        if (m_place)
            m_budget.remove(*m_place);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Adds the download to `multi`; the reason when it cannot start.
    std::optional<std::string> begin(CURLM* multi, const NetworkSession::Limits& limits)
    {
        m_easy = curl_easy_init();
        if (!m_easy)
            return "no download handle";
        m_noProxy = hostsWithoutProxy();
        const auto stall = std::max<long>(1, static_cast<long>(limits.stallTimeout.count()));
        const long stallSeconds = std::max<long>(1, (stall + 999) / 1000);
        const CURLcode codes[] = {
            curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https"),
            curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 1L),
            curl_easy_setopt(m_easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_maxBody)),
            curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT_MS, stall),
            // Stalled: less than a byte a second for the whole time-out. A
            // transfer paused for the budget is not measured meanwhile.
            curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_LIMIT, 1L),
            curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_TIME, stallSeconds),
            curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L),
            // Released at once, without waiting for a name look-up in flight.
            curl_easy_setopt(m_easy, CURLOPT_QUICK_EXIT, 1L),
            curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &Transfer::receive),
            curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this),
            curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &Transfer::receiveHeader),
            curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this),
            curl_easy_setopt(m_easy, CURLOPT_PREREQFUNCTION, &Transfer::beforeRequest),
            curl_easy_setopt(m_easy, CURLOPT_PREREQDATA, this),
            curl_easy_setopt(m_easy, CURLOPT_PRIVATE, this),
            curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_error),
        };
        if (auto failure = setUpFailure(codes))
            return failure;
        const auto url = m_operation->url.toEncoded().toStdString();
        if (auto parsed = parseURL(nullptr, url); parsed && needsNaming(parsed->host))
            m_noProxy += "," + parsed->host;
        return go(multi, url);
    }

    // Goes on with the redirect that `receiveHeader` held back, as a
    // transfer of its own in `multi`: false when there is none, or when it
    // cannot go on (`outcome` then says why).
    bool followHeldRedirect(CURLM* multi)
    {
        if (!m_heldRedirect)
            return false;
        auto target = std::move(*std::exchange(m_heldRedirect, std::nullopt));
        curl_multi_remove_handle(std::exchange(m_multi, nullptr), m_easy);
        m_noProxy += "," + target.host;
        m_error[0] = '\0';
        m_redirectFailure = go(multi, target.url);
        return !m_redirectFailure;
    }

    static Transfer* of(CURL* easy)
    {
        char* pointer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &pointer);
        return reinterpret_cast<Transfer*>(pointer);
    }

    // What the finished download gives, by `result` and what it saw.
    std::variant<NetworkSession::Body, RetrieveError> outcome(
        CURLcode result, const NetworkSession::Limits& limits)
    {
        if (m_redirectFailure)
            return failure(*m_redirectFailure);
        if (m_overCap || result == CURLE_FILESIZE_EXCEEDED)
            return failure("response body larger than " + std::to_string(m_maxBody) + " bytes");
        if (m_insecureRedirect)
            return failure("redirect from https to http refused");
        if (result == CURLE_OPERATION_TIMEDOUT)
            return failure("stall time-out: no progress for " + describe(limits.stallTimeout) + " ("
                + message(result) + ")");
        // A transport failure, also one after a redirect (whose status is
        // the last one seen then): only a refused body ends on its status.
        if (result != CURLE_OK && !m_refusedStatus)
            return failure(message(result));
        long status = 0;
        curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
        if (status == 0)
            return RetrieveError::response(Reason::noURLResponse, m_url);
        if (!isSuccessStatus(status))
            return RetrieveError::response(Reason::invalidHTTPStatusCode, m_url, static_cast<int>(status),
                "HTTP status " + std::to_string(status));
        // A body without a byte never joined the budget.
        auto held = m_place ? m_budget.handOff(*std::exchange(m_place, std::nullopt)) : nullptr;
        return NetworkSession::Body { takeBody(), std::move(held) };
    }

    RetrieveError timeLimitFailure() const
    {
        return failure("time limit: the download took more than " + describe(m_timeLimit) + " once connected");
    }

    std::uint64_t id() const { return m_id; }
    const std::shared_ptr<RetrieveOperation>& operation() const { return m_operation; }
    // None until connected: a download queued for one of a host's
    // connections waits for downloads that have their own limits.
    std::optional<Clock::time_point> deadline() const { return m_deadline; }
    NetworkSession::Done takeDone() { return std::move(m_done); }

    // Paused until the budget has room for the piece that libcurl holds.
    bool isPausedForBudget() const { return m_pausedForBytes > 0; }
    bool mayResume() const { return m_budget.wouldFit(*m_place, m_pausedForBytes); }
    std::int64_t bytesHeld() const { return m_place ? m_budget.heldBy(*m_place) : 0; }
    // Delivers what arrived before the pause, within this call; the transfer
    // may pause again there.
    void resume()
    {
        m_pausedForBytes = 0;
        curl_easy_pause(m_easy, CURLPAUSE_CONT);
    }

private:
    // Adds the transfer to `url` to `multi`, with the redirects left and the
    // hosts without a proxy so far; the reason when it cannot start.
    std::optional<std::string> go(CURLM* multi, const std::string& url)
    {
        m_locationSeenAfter = -1;
        const CURLcode codes[] = {
            curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str()),
            // A redirect never leaves https (later hops: `beforeRequest`).
            curl_easy_setopt(m_easy, CURLOPT_REDIR_PROTOCOLS_STR, m_wentSecure ? "https" : "http,https"),
            curl_easy_setopt(m_easy, CURLOPT_MAXREDIRS, m_redirectsLeft),
            // Checked for each connection: each hop of a redirect goes by
            // its own host.
            curl_easy_setopt(m_easy, CURLOPT_NOPROXY, m_noProxy.c_str()),
        };
        if (auto failure = setUpFailure(codes))
            return failure;
        if (auto code = curl_multi_add_handle(multi, m_easy); code != CURLM_OK)
            return std::string("cannot add the download (") + curl_multi_strerror(code) + ")";
        m_multi = multi;
        return std::nullopt;
    }

    // An IPv6 host of this machine that the hosts without a proxy do not
    // name yet (see `isLocalIPv6`); "*" alone names every host.
    bool needsNaming(const std::string& host) const
    {
        if (!isLocalIPv6(host) || m_noProxy == "*")
            return false;
        for (std::size_t start = 0; start <= m_noProxy.size();) {
            auto end = std::min(m_noProxy.find(',', start), m_noProxy.size());
            if (end - start == host.size()
                && ::strncasecmp(m_noProxy.data() + start, host.data(), host.size()) == 0)
                return false;
            start = end + 1;
        }
        return true;
    }

    RetrieveError failure(std::string message) const
    {
        return RetrieveError::response(Reason::urlSessionError, m_url, 0, std::move(message));
    }
    std::string message(CURLcode result) const { return m_error[0] ? m_error : curl_easy_strerror(result); }

    // The body is kept in one buffer of the announced length, or else in
    // the pieces that libcurl hands over (16 KiB at most), joined once it
    // is complete, each piece freed once copied: never grown into ever
    // larger buffers, whose old copies and freed blocks would hold memory
    // that the budget does not count. A body without a length gets no
    // buffer of its cap up front: the allocator may serve such a buffer
    // from memory that earlier bodies made resident, and then the whole
    // cap, not the bytes received, holds the host's memory. While a body
    // without a length is joined, on the network thread and so one at a
    // time, its new buffer is what the budget does not count.
    QByteArray takeBody()
    {
        if (m_pieces.empty())
            return std::move(m_body);
        QByteArray body;
        body.reserve(static_cast<qsizetype>(m_received));
        body.append(std::exchange(m_body, QByteArray()));
        for (auto& piece : m_pieces)
            body.append(std::exchange(piece, QByteArray()));
        m_pieces.clear();
        return body;
    }

    static size_t receive(char* data, size_t size, size_t count, void* context)
    {
        auto& transfer = *static_cast<Transfer*>(context);
        long status = 0;
        curl_easy_getinfo(transfer.m_easy, CURLINFO_RESPONSE_CODE, &status);
        if (!isSuccessStatus(status)) {
            transfer.m_refusedStatus = true;
            return 0; // the body of a failed answer is not wanted
        }
        const auto length = static_cast<std::int64_t>(size * count);
        if (transfer.m_received + length > transfer.m_maxBody) {
            transfer.m_overCap = true;
            transfer.m_body = QByteArray();
            transfer.m_pieces.clear();
            return 0;
        }
        if (!transfer.m_place)
            transfer.m_place = transfer.m_budget.join();
        if (!transfer.m_budget.reserve(*transfer.m_place, length)) {
            transfer.m_pausedForBytes = length;
            return CURL_WRITEFUNC_PAUSE; // libcurl keeps `data` and hands it over again on resumption
        }
        if (transfer.m_received == 0) {
            // Pages of the buffer are taken as bytes arrive.
            curl_off_t announced = -1;
            if (curl_easy_getinfo(transfer.m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK
                && announced >= length && announced <= transfer.m_maxBody)
                transfer.m_body.reserve(static_cast<qsizetype>(announced));
        }
        if (transfer.m_pieces.empty() && transfer.m_body.size() + length <= transfer.m_body.capacity())
            transfer.m_body.append(data, static_cast<qsizetype>(length));
        else
            transfer.m_pieces.emplace_back(data, static_cast<qsizetype>(length));
        transfer.m_received += length;
        return static_cast<size_t>(length);
    }

    // libcurl follows the first Location of a 3xx answer while redirects are
    // left, and decides on a proxy before it connects. To an IPv6 host of
    // this machine that its list does not name, the transfer ends here
    // instead, before anything goes to a proxy, and `followHeldRedirect`
    // goes on with a transfer whose list names it. A Location that libcurl
    // would refuse (a scheme it does not follow, none left) is left to it.
    static size_t receiveHeader(char* data, size_t size, size_t count, void* context)
    {
        auto& transfer = *static_cast<Transfer*>(context);
        const std::string_view line(data, size * count);
        constexpr std::string_view name = "location:";
        if (line.size() <= name.size() || ::strncasecmp(line.data(), name.data(), name.size()) != 0)
            return line.size();
        const auto first = line.find_first_not_of(" \t", name.size());
        const auto last = line.find_last_not_of(" \t\r\n");
        if (first == std::string_view::npos || last == std::string_view::npos || last < first)
            return line.size();
        long status = 0;
        long followed = 0;
        curl_easy_getinfo(transfer.m_easy, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(transfer.m_easy, CURLINFO_REDIRECT_COUNT, &followed);
        if (status < 300 || status > 399 || followed == transfer.m_locationSeenAfter
            || followed >= transfer.m_redirectsLeft)
            return line.size();
        transfer.m_locationSeenAfter = followed;
        char* current = nullptr;
        curl_easy_getinfo(transfer.m_easy, CURLINFO_EFFECTIVE_URL, &current);
        auto target = parseURL(current, std::string(line.substr(first, last - first + 1)));
        if (!target || !transfer.needsNaming(target->host)
            || !(target->scheme == "https" || (target->scheme == "http" && !transfer.m_wentSecure)))
            return line.size();
        transfer.m_redirectsLeft -= followed + 1;
        transfer.m_heldRedirect = std::move(*target);
        return 0;
    }

    // Before each request of a redirect chain, once connected: the time
    // limit counts from the first; after a hop over https, none goes over
    // http.
    static int beforeRequest(void* context, char*, char*, int, int)
    {
        auto& transfer = *static_cast<Transfer*>(context);
        if (!transfer.m_deadline)
            transfer.m_deadline = Clock::now() + transfer.m_timeLimit;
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

    const std::uint64_t m_id;
    std::shared_ptr<RetrieveOperation> m_operation;
    NetworkSession::Done m_done;
    const std::string m_url;
    const std::int64_t m_maxBody;
    const std::chrono::milliseconds m_timeLimit;
    DownloadBudget& m_budget;
    std::optional<std::uint64_t> m_place; // in the budget, from the first body byte
    std::optional<Clock::time_point> m_deadline;
    CURL* m_easy = nullptr;
    CURLM* m_multi = nullptr; // set once the handle is in it
    QByteArray m_body;
    std::vector<QByteArray> m_pieces; // after `m_body`, without an announced length
    std::int64_t m_received = 0;
    std::int64_t m_pausedForBytes = 0; // the piece that libcurl holds while paused for the budget
    bool m_overCap = false;
    bool m_refusedStatus = false;
    bool m_wentSecure;
    bool m_insecureRedirect = false;
    std::string m_noProxy; // as libcurl is given it
    long m_redirectsLeft; // for the transfer in the multi handle
    long m_locationSeenAfter = -1; // the redirects followed when a 3xx answer's Location came
    std::optional<ParsedURL> m_heldRedirect; // by `receiveHeader`, for `followHeldRedirect`
    std::optional<std::string> m_redirectFailure; // why a held redirect could not go on
    char m_error[CURL_ERROR_SIZE] = {};
};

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
    // Each command is made in its place in the queue: GCC 12, optimizing,
    // takes the move of a temporary command for a read of the alternative
    // that it does not hold (-Wmaybe-uninitialized).
    using Command = std::variant<Start, Cancel>;

    Core(Limits limits, StartThread startThread)
        : limits(limits)
        , startThread(std::move(startThread))
    {
    }

    // Made after the core, as its wake-up holds the core weakly.
    void makeBudget()
    {
        budget = std::make_shared<DownloadBudget>(
            limits.maxBytesInFlight, limits.maxBodyBytes, [weak = weak_from_this()] {
                if (auto core = weak.lock())
                    core->wake();
            });
    }

    void wake()
    {
        std::lock_guard lock(mutex);
        if (multi && !isStopping)
            curl_multi_wakeup(multi);
    }

    // Queues the start of a download for the network thread, which the
    // first one starts: its id, or why it cannot start. Ids are taken in
    // the queue's order, so that a smaller one starts earlier.
    std::variant<std::uint64_t, CannotStart> post(std::shared_ptr<RetrieveOperation> operation, Done done)
    {
        std::lock_guard lock(mutex);
        if (isStopping)
            return CannotStart::stopped();
        if (!multi) {
            NetworkSession::initializeGlobalState();
            multi = curl_multi_init();
            if (!multi)
                return CannotStart::noResources("libcurl cannot make its transfer handle");
            // A list of icons from one server shares a few connections, as
            // browsers do, instead of opening one for each at once.
            curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kNetworkConnectionsPerHost);
        }
        if (!hasThread) {
            try {
                thread = startThread("image-network", [core = shared_from_this()] { core->run(); });
                hasThread = true;
            } catch (const std::system_error& error) {
                // Tried again by the next download.
                return CannotStart::noResources("no network thread (" + std::string(error.what()) + ")");
            }
        }
        const auto id = nextID++;
        commands.emplace_back(std::in_place_type<Start>, id, std::move(operation), std::move(done));
        curl_multi_wakeup(multi);
        return id;
    }

    // Queues the end of the download `id`, whose start was queued before.
    void cancel(std::uint64_t id)
    {
        std::lock_guard lock(mutex);
        if (isStopping)
            return;
        commands.emplace_back(std::in_place_type<Cancel>, id);
        curl_multi_wakeup(multi);
    }

    bool isStoppingNow()
    {
        std::lock_guard lock(mutex);
        return isStopping;
    }

    void stop(Clock::time_point deadline)
    {
        std::unique_lock lock(mutex);
        if (!isStopping) {
            isStopping = true;
            if (multi)
                curl_multi_wakeup(multi);
        }
        if (!hasThread) {
            // The thread never started: nothing else has used the handle.
            if (multi)
                curl_multi_cleanup(std::exchange(multi, nullptr));
            return;
        }
        if (!thread.joinable())
            return; // stopped before
        auto network = std::move(thread);
        if (network.get_id() == std::this_thread::get_id()) {
            network.detach();
            return;
        }
        bool ended = hasStopped.wait_until(lock, deadline, [this] { return isStopped; });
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
            const auto now = Clock::now();
            endOverdue(now);
            resumePaused();
            curl_multi_poll(multi, nullptr, 0, pollMilliseconds(now), nullptr);
        }
        for (auto& [id, transfer] : transfers)
            transfer->operation()->refuse(CannotStart::stopped());
        transfers.clear();
        std::lock_guard lock(mutex);
        curl_multi_cleanup(std::exchange(multi, nullptr));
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
            start.operation->refuse(CannotStart::stopped());
            return;
        }
        if (start.operation->isCancelled())
            return;
        auto transfer
            = std::make_unique<Transfer>(start.id, start.operation, std::move(start.done), limits, *budget);
        if (auto failure = transfer->begin(multi, limits)) {
            auto operation = transfer->operation();
            transfer.reset();
            operation->refuse(CannotStart::noResources(*failure));
            return;
        }
        transfers.emplace(start.id, std::move(transfer));
    }

    void complete(CURL* easy, CURLcode result)
    {
        auto found = transfers.find(Transfer::of(easy)->id());
        if (found == transfers.end())
            return;
        if (found->second->followHeldRedirect(multi))
            return;
        auto transfer = std::move(found->second);
        transfers.erase(found);
        auto outcome = transfer->outcome(result, limits);
        deliver(std::move(transfer), std::move(outcome));
    }

    // Ends the downloads past their time limit, which may be paused for the
    // budget, or waiting for a redirect's connection or for bytes.
    void endOverdue(Clock::time_point now)
    {
        std::vector<std::unique_ptr<Transfer>> overdue;
        for (auto it = transfers.begin(); it != transfers.end();) {
            auto deadline = it->second->deadline();
            if (deadline && *deadline <= now) {
                overdue.push_back(std::move(it->second));
                it = transfers.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& transfer : overdue) {
            auto failure = transfer->timeLimitFailure();
            deliver(std::move(transfer), std::move(failure));
        }
    }

    // Hands `outcome` on once the transfer is out of the multi handle: to
    // its `done`, unless it was cancelled or the session stops meanwhile
    // (a completion may have released the manager): then nothing more is
    // handed on.
    void deliver(std::unique_ptr<Transfer> transfer, std::variant<Body, RetrieveError> outcome)
    {
        auto operation = transfer->operation();
        auto done = transfer->takeDone();
        transfer.reset();
        if (operation->isCancelled())
            return;
        if (isStoppingNow()) {
            operation->refuse(CannotStart::stopped());
            return;
        }
        done(std::move(outcome));
    }

    // Resumes the transfers paused for the budget that it has room for now,
    // those holding least first, so that small loads pass the large ones.
    void resumePaused()
    {
        std::vector<Transfer*> paused;
        for (const auto& [id, transfer] : transfers) {
            if (transfer->isPausedForBudget())
                paused.push_back(transfer.get());
        }
        std::stable_sort(paused.begin(), paused.end(),
            [](const Transfer* a, const Transfer* b) { return a->bytesHeld() < b->bytesHeld(); });
        for (auto* transfer : paused) {
            if (transfer->mayResume())
                transfer->resume();
        }
    }

    int pollMilliseconds(Clock::time_point now) const
    {
        auto wait = kNetworkPoll;
        for (const auto& [id, transfer] : transfers) {
            if (auto deadline = transfer->deadline()) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
                wait = std::clamp(left, std::chrono::milliseconds(0), wait);
            }
        }
        return static_cast<int>(wait.count());
    }

    const Limits limits;
    const StartThread startThread;
    std::shared_ptr<DownloadBudget> budget;
    std::mutex mutex;
    std::uint64_t nextID = 1; // guarded by mutex
    std::condition_variable hasStopped;
    bool isStopping = false; // guarded by mutex
    bool isStopped = false; // guarded by mutex
    bool hasThread = false; // guarded by mutex
    // Made with the first command; others touch it (a wake-up) only under
    // mutex and before stopping, so never after it has been cleaned up.
    CURLM* multi = nullptr;
    std::vector<Command> commands; // guarded by mutex
    std::thread thread; // guarded by mutex
    std::map<std::uint64_t, std::unique_ptr<Transfer>> transfers; // network thread only; oldest first
};

void NetworkSession::initializeGlobalState()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

NetworkSession::NetworkSession(Limits limits, StartThread startThread)
    : m_core(std::make_shared<Core>(limits, std::move(startThread)))
{
    m_core->makeBudget();
}

NetworkSession::~NetworkSession()
{
    stop(Clock::now() + kNetworkStopTimeout);
}

void NetworkSession::stop(std::chrono::steady_clock::time_point deadline)
{
    m_core->stop(deadline);
}

std::int64_t NetworkSession::peakBytesHeld() const
{
    return m_core->budget->peak();
}

void NetworkSession::start(std::shared_ptr<RetrieveOperation> operation, Done done)
{
    auto started = m_core->post(operation, std::move(done));
    if (auto* refusal = std::get_if<CannotStart>(&started)) {
        operation->refuse(*refusal);
        return;
    }
    // Cancellation comes from any thread; the transfer ends on the network
    // thread. A cancellation before this handler is set runs it at once,
    // and one before the start is applied is seen there too.
    operation->setCancelHandler([weakCore = std::weak_ptr<Core>(m_core), id = std::get<std::uint64_t>(started)] {
        if (auto core = weakCore.lock())
            core->cancel(id);
    });
}

} // namespace ImageDownloader::detail
