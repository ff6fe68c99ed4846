#include "platform/foundation/CodingKey.h"
#include "platform/foundation/DecodingError.h"
#include "platform/foundation/EncodingError.h"

namespace platform::foundation {

namespace {

UserInfo codingUserInfo(const CodingErrorContext& context)
{
    UserInfoValue::List path;
    path.reserve(context.codingPath.size());
    for (auto& key : context.codingPath)
        path.emplace_back(key.stringValue());
    UserInfo info {
        { std::string(NSCodingPathErrorKey), std::move(path) },
        { std::string(NSDebugDescriptionErrorKey), context.debugDescription },
    };
    if (context.underlyingError)
        info.emplace(std::string(NSUnderlyingErrorKey), context.underlyingError);
    return info;
}

std::int64_t codeFor(DecodingError::Kind kind)
{
    switch (kind) {
    case DecodingError::Kind::valueNotFound:
    case DecodingError::Kind::keyNotFound:
        return DecodingError::kValueNotFoundCode;
    case DecodingError::Kind::typeMismatch:
    case DecodingError::Kind::dataCorrupted:
        break;
    }
    return DecodingError::kCorruptCode;
}

} // namespace

std::string describe(const CodingPath& path)
{
    std::string text;
    for (auto& key : path) {
        if (auto index = key.intValue()) {
            text += '[' + std::to_string(*index) + ']';
            continue;
        }
        if (!text.empty())
            text += '.';
        text += key.stringValue();
    }
    return text;
}

DecodingError::DecodingError(Kind kind, CodingErrorContext context, std::optional<std::string> expectedType,
    std::optional<CodingKey> missingKey)
    : Error(std::string(NSCocoaErrorDomain), codeFor(kind), codingUserInfo(context))
    , m_kind(kind)
    , m_context(std::move(context))
    , m_expectedType(std::move(expectedType))
    , m_missingKey(std::move(missingKey))
{
}

DecodingError DecodingError::typeMismatch(std::string expectedType, CodingErrorContext context)
{
    return DecodingError(Kind::typeMismatch, std::move(context), std::move(expectedType), std::nullopt);
}

DecodingError DecodingError::valueNotFound(std::string expectedType, CodingErrorContext context)
{
    return DecodingError(Kind::valueNotFound, std::move(context), std::move(expectedType), std::nullopt);
}

DecodingError DecodingError::keyNotFound(CodingKey key, CodingErrorContext context)
{
    return DecodingError(Kind::keyNotFound, std::move(context), std::nullopt, std::move(key));
}

DecodingError DecodingError::dataCorrupted(CodingErrorContext context)
{
    return DecodingError(Kind::dataCorrupted, std::move(context), std::nullopt, std::nullopt);
}

std::string DecodingError::localizedDescription() const
{
    if (code() == kValueNotFoundCode)
        return "The data couldn\u2019t be read because it is missing.";
    return "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
}

std::string_view toString(DecodingError::Kind kind)
{
    switch (kind) {
    case DecodingError::Kind::typeMismatch:
        return "typeMismatch";
    case DecodingError::Kind::valueNotFound:
        return "valueNotFound";
    case DecodingError::Kind::keyNotFound:
        return "keyNotFound";
    case DecodingError::Kind::dataCorrupted:
        return "dataCorrupted";
    }
    return "unknown";
}

EncodingError::EncodingError(std::string valueDescription, CodingErrorContext context)
    : Error(std::string(NSCocoaErrorDomain), kInvalidValueCode, codingUserInfo(context))
    , m_valueDescription(std::move(valueDescription))
    , m_context(std::move(context))
{
}

EncodingError EncodingError::invalidValue(std::string valueDescription, CodingErrorContext context)
{
    return EncodingError(std::move(valueDescription), std::move(context));
}

std::string EncodingError::localizedDescription() const
{
    return "The data couldn\u2019t be written because it isn\u2019t in the correct format.";
}

} // namespace platform::foundation
