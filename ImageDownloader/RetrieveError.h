#pragma once

// RetrieveError: why the image library could not deliver an image, by
// group (request, response, cache, processing, image setting) and reason.
// Callers outside the library see it only converted into
// `ImageDownloaderError`.

#include <string>

namespace ImageDownloader {

struct RetrieveError {
    enum class Group { request, response, cache, processing, imageSetting };
    enum class Reason {
        // request
        emptyRequest,
        invalidURL, // not an http, https or file URL
        taskCancelled,
        // response
        invalidURLResponse,
        invalidHTTPStatusCode,
        urlSessionError, // transport failure, redirect loop, time-out, body over the cap, no thread
        dataModifyingFailed,
        noURLResponse,
        cancelledByDelegate,
        // cache
        cacheFailed,
        // processing
        processingFailed, // bytes that are not an image, or a processor that gave nothing
        imageTooLarge, // more pixels than the library accepts
        // image setting
        notCurrentSource,
    };

    Group group;
    Reason reason;
    std::string url {};
    int httpStatusCode = 0;
    std::string message {};

    static RetrieveError request(Reason reason, std::string url, std::string message = {})
    {
        return { Group::request, reason, std::move(url), 0, std::move(message) };
    }
    static RetrieveError response(Reason reason, std::string url, int status = 0, std::string message = {})
    {
        return { Group::response, reason, std::move(url), status, std::move(message) };
    }
    static RetrieveError cache(std::string message) { return { Group::cache, Reason::cacheFailed, {}, 0, std::move(message) }; }
    static RetrieveError processing(Reason reason, std::string url, std::string message = {})
    {
        return { Group::processing, reason, std::move(url), 0, std::move(message) };
    }
};

} // namespace ImageDownloader
