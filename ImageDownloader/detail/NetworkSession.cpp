#include "ImageDownloader/detail/NetworkSession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSemaphore>
#include <QThread>

#include <chrono>
#include <memory>
#include <mutex>

namespace ImageDownloader::detail {

namespace {
constexpr std::chrono::seconds kStopTimeout { 5 };
}

struct NetworkSession::Core {
    Limits limits;
    QThread thread;
    std::mutex mutex;
    QObject* context = nullptr; // guarded by mutex; lives on `thread`, made by the first post
    bool stopping = false; // guarded by mutex
    QNetworkAccessManager* manager = nullptr; // used on `thread` only

    // Runs `work` on the network thread, unless the session is stopping.
    bool post(std::function<void()> work)
    {
        std::lock_guard lock(mutex);
        if (stopping)
            return false;
        if (!context) {
            // Started by the first download, which needs an application:
            // a host without one never has the thread.
            thread.start();
            context = new QObject;
            context->moveToThread(&thread);
        }
        QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
        return true;
    }
};

NetworkSession::NetworkSession(Limits limits)
    : m_core(std::make_shared<Core>())
{
    m_core->limits = limits;
    m_core->thread.setObjectName("ImageDownloader.network");
}

NetworkSession::~NetworkSession()
{
    QObject* context;
    {
        std::lock_guard lock(m_core->mutex);
        m_core->stopping = true;
        context = std::exchange(m_core->context, nullptr);
    }
    if (!context)
        return;
    // Replies are children of the manager, the manager of the context: one
    // delete on the network thread aborts and frees them all. Without a Qt
    // application (gone since the thread started) no event reaches that
    // thread: the context goes once the thread has, unless it holds a manager.
    if (!QCoreApplication::instance()) {
        m_core->thread.quit();
        if (m_core->thread.wait(QDeadlineTimer(kStopTimeout)) && !m_core->manager) {
            delete context;
            return;
        }
    } else {
        auto deleted = std::make_shared<QSemaphore>();
        QMetaObject::invokeMethod(context, [context, deleted] {
            delete context;
            deleted->release();
        }, Qt::QueuedConnection);
        bool isDeleted = deleted->tryAcquire(1, static_cast<int>(std::chrono::milliseconds(kStopTimeout).count()));
        m_core->thread.quit();
        if (isDeleted && m_core->thread.wait(QDeadlineTimer(kStopTimeout)))
            return;
    }
    // The thread is stuck in a call that does not return: it is left, with
    // what it uses, to the end of the process, which must not wait for it.
    new std::shared_ptr<Core>(m_core);
}

namespace {

bool isSuccessStatus(int status)
{
    return status >= 200 && status < 300;
}

} // namespace

void NetworkSession::start(std::shared_ptr<RetrieveOperation> operation, Done done)
{
    // Qt delivers no event to the network thread without an application.
    if (!QCoreApplication::instance()) {
        done(RetrieveError::response(RetrieveError::Reason::urlSessionError, operation->url.toString().toStdString(), 0,
            "downloads need a Qt application"));
        return;
    }
    auto core = m_core;
    std::weak_ptr<Core> weakCore = core;
    bool posted = core->post([weakCore, operation, done = std::move(done)]() mutable {
        auto core = weakCore.lock();
        if (!core || operation->isCancelled())
            return;
        QObject* context;
        {
            std::lock_guard lock(core->mutex);
            context = core->context;
        }
        if (!context)
            return;
        if (!core->manager) {
            core->manager = new QNetworkAccessManager(context);
            core->manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        }
        const auto& limits = core->limits;
        QNetworkRequest request(operation->url);
        request.setMaximumRedirectsAllowed(limits.maximumRedirects);
        request.setTransferTimeout(static_cast<int>(limits.timeout.count()));
        QPointer<QNetworkReply> reply = core->manager->get(request);
        auto body = std::make_shared<QByteArray>();
        auto overCap = std::make_shared<bool>(false);
        auto url = operation->url.toString().toStdString();
        const auto maxBody = limits.maxBodyBytes;

        // Cancellation comes from any thread; the abort has to run here.
        operation->setCancelHandler([weakCore, reply] {
            if (auto core = weakCore.lock())
                core->post([reply] {
                    if (reply)
                        reply->abort();
                });
        });

        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, overCap, maxBody] {
            auto length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > maxBody) {
                *overCap = true;
                reply->abort();
            }
        });
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, overCap, maxBody] {
            if (*overCap)
                return;
            body->append(reply->readAll());
            if (body->size() > maxBody) {
                *overCap = true;
                body->clear();
                reply->abort();
            }
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, body, overCap, maxBody, url, operation, done] {
            reply->deleteLater();
            if (operation->isCancelled())
                return;
            if (*overCap) {
                done(RetrieveError::response(RetrieveError::Reason::urlSessionError, url, 0,
                    "response body larger than " + std::to_string(maxBody) + " bytes"));
                return;
            }
            auto scheme = operation->url.scheme().toLower();
            bool isHTTP = scheme == "http" || scheme == "https";
            // A redirect loop ends on the last 3xx answer; the redirect error is what counts.
            auto networkError = reply->error();
            if (networkError == QNetworkReply::TooManyRedirectsError || networkError == QNetworkReply::InsecureRedirectError) {
                done(RetrieveError::response(RetrieveError::Reason::urlSessionError, url, 0, reply->errorString().toStdString()));
                return;
            }
            auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (isHTTP && status.isValid() && !isSuccessStatus(status.toInt())) {
                done(RetrieveError::response(RetrieveError::Reason::invalidHTTPStatusCode, url, status.toInt(),
                    "HTTP status " + std::to_string(status.toInt())));
                return;
            }
            if (reply->error() != QNetworkReply::NoError) {
                done(RetrieveError::response(RetrieveError::Reason::urlSessionError, url, 0, reply->errorString().toStdString()));
                return;
            }
            if (isHTTP && !status.isValid()) {
                done(RetrieveError::response(RetrieveError::Reason::noURLResponse, url));
                return;
            }
            body->append(reply->readAll());
            if (body->size() > maxBody) {
                done(RetrieveError::response(RetrieveError::Reason::urlSessionError, url, 0,
                    "response body larger than " + std::to_string(maxBody) + " bytes"));
                return;
            }
            done(std::move(*body));
        });
    });
    if (!posted)
        operation->finish(RetrieveError::request(RetrieveError::Reason::taskCancelled, operation->url.toString().toStdString()));
}

} // namespace ImageDownloader::detail
