#include "platform/foundation/Error.h"

#include "platform/foundation/detail/ExceptionKeeper.h"

#include <cstdio>
#include <cstdlib>

namespace platform::foundation {

namespace {

[[noreturn]] void abortOnNullError(const char* operation)
{
    std::fprintf(stderr, "platform::foundation::Error::%s: null error\n", operation);
    std::abort();
}

} // namespace

Error::Error(std::string domain, std::int64_t code, UserInfo userInfo)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_userInfo(std::move(userInfo))
{
}

Error::Error(const Error& other)
    : std::exception(other)
    , m_domain(other.m_domain)
    , m_code(other.m_code)
    , m_userInfo(other.m_userInfo)
{
}

Error::Error(Error&& other) noexcept
    : std::exception(other)
    , m_domain(std::move(other.m_domain))
    , m_code(other.m_code)
    , m_userInfo(std::move(other.m_userInfo))
{
}

Error::~Error() = default;

UserInfo Error::userInfo() const { return m_userInfo; }

std::string Error::localizedDescription() const
{
    auto found = m_userInfo.find(NSLocalizedDescriptionKey);
    if (found != m_userInfo.end()) {
        if (auto* text = found->second.getIf<std::string>())
            return *text;
    }
    return defaultErrorDescription(m_domain, m_code);
}

std::vector<ErrorPointer> Error::underlyingErrors() const
{
    std::vector<ErrorPointer> errors;
    auto single = m_userInfo.find(NSUnderlyingErrorKey);
    if (single != m_userInfo.end()) {
        if (auto* error = single->second.getIf<ErrorPointer>())
            errors.push_back(*error);
    }
    auto multiple = m_userInfo.find(NSMultipleUnderlyingErrorsKey);
    if (multiple != m_userInfo.end()) {
        if (auto* list = multiple->second.getIf<UserInfoValue::List>()) {
            for (auto& element : *list) {
                if (auto* error = element.getIf<ErrorPointer>())
                    errors.push_back(*error);
            }
        }
    }
    return errors;
}

std::string Error::debugDescription() const
{
    std::string text = "Error Domain=" + m_domain + " Code=" + std::to_string(m_code) + " \""
        + localizedDescription() + "\"";
    auto presented = userInfo();
    if (!presented.empty()) {
        text += " UserInfo={";
        bool first = true;
        for (auto& [key, value] : presented) {
            if (!first)
                text += ", ";
            first = false;
            text += key + "=" + value.description();
        }
        text += "}";
    }
    return text;
}

const char* Error::what() const noexcept
{
    std::call_once(m_whatOnce, [this] {
        try {
            m_what = localizedDescription();
        } catch (const std::exception&) {
            // Out of memory while describing: the domain still says what
            // failed. An empty description stays empty: it is the error's own.
            m_whatFailed = true;
        }
    });
    return m_whatFailed ? m_domain.c_str() : m_what.c_str();
}

ErrorPointer Error::from(std::exception_ptr exception)
{
    if (!exception)
        abortOnNullError("from");
    try {
        std::rethrow_exception(exception);
    } catch (const Error& error) {
        // libstdc++ rethrows the very object the pointer holds, so the
        // reference stays valid while the pointer is kept beside it.
        return ErrorPointer(&error, detail::ExceptionKeeper { exception });
    } catch (const std::exception& foreign) {
        return make(Error(std::string(kForeignExceptionDomain), 1,
            { { std::string(NSLocalizedDescriptionKey), std::string(foreign.what()) } }));
    } catch (...) {
        return make(Error(std::string(kForeignExceptionDomain), 2));
    }
}

ErrorPointer Error::current() { return from(std::current_exception()); }

std::exception_ptr Error::exceptionPointer(const ErrorPointer& error)
{
    if (!error)
        abortOnNullError("exceptionPointer");
    if (auto* keeper = std::get_deleter<detail::ExceptionKeeper>(error))
        return keeper->exception;
    return std::make_exception_ptr(Error(*error));
}

void Error::raise(const ErrorPointer& error) { std::rethrow_exception(exceptionPointer(error)); }

std::string defaultErrorDescription(std::string_view domain, std::int64_t code)
{
    std::string text = "The operation couldn\u2019t be completed. (";
    text += domain;
    text += " error ";
    text += std::to_string(code);
    text += ".)";
    return text;
}

} // namespace platform::foundation
