#pragma once

// DecodingError: why a JSON value could not be decoded, and where.
//
// The four kinds of the platform's decoding error:
// - typeMismatch: the value has another JSON type than the field needs, or a
//   payload-free enumeration object has not exactly one case member;
// - valueNotFound: the value is null where a value is required, or an array
//   ran out of elements;
// - keyNotFound: a required member is missing;
// - dataCorrupted: the text is not JSON, or the value is of the right type
//   but unusable (a number that does not fit, bad Base64, a bad URL or UUID).
// Each carries the coding path of the failing value and a debug text.
//
// Its error form is the platform's: domain "NSCocoaErrorDomain", code 4865
// for valueNotFound and keyNotFound, 4864 for the other two; user info
// "NSCodingPath" (a list of key texts), "NSDebugDescription" and, when there
// is one, `NSUnderlyingErrorKey`.

#include "platform/foundation/CodingKey.h"
#include "platform/foundation/Error.h"

#include <optional>
#include <string>

namespace platform::foundation {

inline constexpr std::string_view NSCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::string_view NSCodingPathErrorKey = "NSCodingPath";
inline constexpr std::string_view NSDebugDescriptionErrorKey = "NSDebugDescription";

// The context of a coding error: where it happened and what went wrong.
struct CodingErrorContext {
    CodingPath codingPath;
    std::string debugDescription;
    ErrorPointer underlyingError;
};

class DecodingError : public Error {
public:
    enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

    static constexpr std::int64_t kCorruptCode = 4864;
    static constexpr std::int64_t kValueNotFoundCode = 4865;

    // `expectedType` is the short name of the type the decoder wanted.
    static DecodingError typeMismatch(std::string expectedType, CodingErrorContext context);
    static DecodingError valueNotFound(std::string expectedType, CodingErrorContext context);
    static DecodingError keyNotFound(CodingKey key, CodingErrorContext context);
    static DecodingError dataCorrupted(CodingErrorContext context);

    Kind kind() const { return m_kind; }
    const CodingErrorContext& context() const { return m_context; }
    const CodingPath& codingPath() const { return m_context.codingPath; }
    // The type that was expected (typeMismatch, valueNotFound).
    const std::optional<std::string>& expectedType() const { return m_expectedType; }
    // The key that was missing (keyNotFound).
    const std::optional<CodingKey>& missingKey() const { return m_missingKey; }

    std::string localizedDescription() const override;

private:
    DecodingError(Kind, CodingErrorContext, std::optional<std::string> expectedType, std::optional<CodingKey> missingKey);

    Kind m_kind;
    CodingErrorContext m_context;
    std::optional<std::string> m_expectedType;
    std::optional<CodingKey> m_missingKey;
};

std::string_view toString(DecodingError::Kind);

} // namespace platform::foundation
