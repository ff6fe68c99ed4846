#pragma once

// ImageDownloaderError: how the module reports a failed load, in place of
// the image library's own error. Domain "com.brivel.imageDownloader", an
// integer code per case and reason, and an empty user info (so the generic
// description "The operation couldn’t be completed. (com.brivel.imageDownloader
// error 1001.)" applies).
//
// | case              | reason                | code |
// | requestError      | emptyRequest          | 1001 |
// | requestError      | invalidURL            | 1002 |
// | requestError      | taskCancelled         | 1003 |
// | responseError     | invalidURLResponse    | 2001 |
// | responseError     | invalidHTTPStatusCode | 2002 |
// | responseError     | urlSessionError       | 2003 |
// | responseError     | dataModifyingFailed   | 2004 |
// | responseError     | noURLResponse         | 2005 |
// | cacheError        |                       | 3001 |
// | processorError    |                       | 4001 |
// | imageSettingError |                       | 5001 |
//
// Immutable; thrown or passed by value, on any thread.

#include "ImageDownloader/RetrieveError.h"

#include "platform/foundation/Error.h"

#include <optional>
#include <string>
#include <string_view>

namespace ImageDownloader {

class ImageDownloaderError : public platform::foundation::Error {
public:
    enum class Case { requestError, responseError, cacheError, processorError, imageSettingError };
    enum class RequestErrorReason { invalidURL, emptyRequest, taskCancelled };
    enum class ResponseErrorReason { invalidURLResponse, invalidHTTPStatusCode, urlSessionError, dataModifyingFailed, noURLResponse };

    // What the payload-carrying reasons carry.
    struct URLRequest {
        std::string url;
    };
    struct URLResponse {
        std::string url;
        int statusCode = 0;
    };

    static constexpr std::string_view errorDomain = "com.brivel.imageDownloader";

    static ImageDownloaderError requestError(RequestErrorReason reason, std::optional<URLRequest> request = std::nullopt);
    static ImageDownloaderError responseError(ResponseErrorReason reason, std::optional<URLResponse> response = std::nullopt,
        std::string sessionError = {});
    static ImageDownloaderError cacheError() { return ImageDownloaderError(Case::cacheError, 3001); }
    static ImageDownloaderError processorError() { return ImageDownloaderError(Case::processorError, 4001); }
    static ImageDownloaderError imageSettingError() { return ImageDownloaderError(Case::imageSettingError, 5001); }

    // The conversion of the image library's failure.
    static ImageDownloaderError fromPackageError(const RetrieveError& error);

    Case errorCase() const { return m_case; }
    std::optional<RequestErrorReason> requestReason() const { return m_requestReason; }
    std::optional<ResponseErrorReason> responseReason() const { return m_responseReason; }
    // invalidURL's request.
    const std::optional<URLRequest>& request() const { return m_request; }
    // invalidURLResponse's and invalidHTTPStatusCode's response.
    const std::optional<URLResponse>& response() const { return m_response; }
    // urlSessionError's error, as text.
    const std::string& sessionError() const { return m_sessionError; }

    std::int64_t errorCode() const { return code(); }
    platform::foundation::UserInfo errorUserInfo() const { return {}; }

private:
    ImageDownloaderError(Case errorCase, std::int64_t code);

    Case m_case;
    std::optional<RequestErrorReason> m_requestReason;
    std::optional<ResponseErrorReason> m_responseReason;
    std::optional<URLRequest> m_request;
    std::optional<URLResponse> m_response;
    std::string m_sessionError;
};

} // namespace ImageDownloader
