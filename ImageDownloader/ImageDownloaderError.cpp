/*
 * Builds the module's errors. Each factory takes the integer code for its reason from a table
 * indexed by the reason's enum position and keeps only the payload that reason carries.
 * fromPackageError maps the image library's retrieve error, by group and then by reason, onto one
 * of these factories.
 */
#include "ImageDownloader/ImageDownloaderError.h"

namespace ImageDownloader {

ImageDownloaderError::ImageDownloaderError(Case errorCase, std::int64_t code)
    : Error(std::string(errorDomain), code)
    , m_case(errorCase)
{
}

ImageDownloaderError ImageDownloaderError::requestError(RequestErrorReason reason, std::optional<URLRequest> request)
{
    // Indexed in the enum's order invalidURL, emptyRequest, taskCancelled, so invalidURL (position
    // 0) gets 1002 and emptyRequest gets 1001; reordering either the enum or this table changes
    // the codes.
    static constexpr std::int64_t codes[] = { 1002, 1001, 1003 };
    ImageDownloaderError error(Case::requestError, codes[static_cast<int>(reason)]);
    error.m_requestReason = reason;
    // A request passed with any other reason is dropped, so request() is empty for emptyRequest
    // and taskCancelled.
    if (reason == RequestErrorReason::invalidURL)
        error.m_request = std::move(request);
    return error;
}

ImageDownloaderError ImageDownloaderError::responseError(ResponseErrorReason reason, std::optional<URLResponse> response,
    std::string sessionError)
{
    // Indexed in the enum's order: invalidURLResponse is 2001 and noURLResponse is 2005.
    static constexpr std::int64_t codes[] = { 2001, 2002, 2003, 2004, 2005 };
    ImageDownloaderError error(Case::responseError, codes[static_cast<int>(reason)]);
    error.m_responseReason = reason;
    if (reason == ResponseErrorReason::invalidURLResponse || reason == ResponseErrorReason::invalidHTTPStatusCode)
        error.m_response = std::move(response);
    // The session text is kept only for urlSessionError; for every other reason sessionError()
    // stays empty.
    if (reason == ResponseErrorReason::urlSessionError)
        error.m_sessionError = std::move(sessionError);
    return error;
}

ImageDownloaderError ImageDownloaderError::fromPackageError(const RetrieveError& error)
{
    using Reason = RetrieveError::Reason;
    switch (error.group) {
    case RetrieveError::Group::request:
        switch (error.reason) {
        case Reason::invalidURL:
            return requestError(RequestErrorReason::invalidURL, URLRequest { error.url });
        case Reason::taskCancelled:
            return requestError(RequestErrorReason::taskCancelled);
        // Any other request-group reason becomes emptyRequest.
        default:
            return requestError(RequestErrorReason::emptyRequest);
        }
    case RetrieveError::Group::response:
        switch (error.reason) {
        case Reason::invalidHTTPStatusCode:
            return responseError(ResponseErrorReason::invalidHTTPStatusCode, URLResponse { error.url, error.httpStatusCode });
        case Reason::urlSessionError:
            return responseError(ResponseErrorReason::urlSessionError, std::nullopt, error.message);
        case Reason::dataModifyingFailed:
            return responseError(ResponseErrorReason::dataModifyingFailed);
        case Reason::noURLResponse:
            return responseError(ResponseErrorReason::noURLResponse);
        default: // an unusable response, also one the library's delegate cancelled
            return responseError(ResponseErrorReason::invalidURLResponse, URLResponse { error.url, error.httpStatusCode });
        }
    case RetrieveError::Group::cache:
        return cacheError();
    case RetrieveError::Group::processing:
        return processorError();
    case RetrieveError::Group::imageSetting:
        return imageSettingError();
    }
    // Reached only for a group value outside the enumerators, which falls back to
    // imageSettingError.
    return imageSettingError();
}

} // namespace ImageDownloader
