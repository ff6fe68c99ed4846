#pragma once

// EncodingError: a value that has no JSON form.
//
// The platform's encoding error has one kind, invalidValue: a double that is
// not finite, or text that is not valid UTF-8. It carries the coding path of
// the value and a debug text. Its error form: domain "NSCocoaErrorDomain",
// code 4866, user info "NSCodingPath" and "NSDebugDescription".

#include "platform/foundation/DecodingError.h"

namespace platform::foundation {

class EncodingError : public Error {
public:
    static constexpr std::int64_t kInvalidValueCode = 4866;

    // `valueDescription` is the offending value as text ("inf", "nan").
    static EncodingError invalidValue(std::string valueDescription, CodingErrorContext context);

    const CodingErrorContext& context() const { return m_context; }
    const CodingPath& codingPath() const { return m_context.codingPath; }
    const std::string& valueDescription() const { return m_valueDescription; }

    std::string localizedDescription() const override;

private:
    EncodingError(std::string valueDescription, CodingErrorContext);

    std::string m_valueDescription;
    CodingErrorContext m_context;
};

} // namespace platform::foundation
