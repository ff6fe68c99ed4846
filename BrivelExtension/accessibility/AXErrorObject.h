#pragma once

// The program's view of the accessibility result codes: their descriptions
// ("AXError.CannotComplete"), as written into log lines, and their form as an
// error object of the domain "ApplicationServices.AXError" with the code as
// its code.
//
//     try { auto observer = Observer::create(pid, accessibility, queue); }
//     catch (const AXErrorObject& error) { log("observer: " + description(error.axError())); }

#include "platform/accessibility/AXError.h"
#include "platform/foundation/Error.h"

#include <optional>
#include <string>
#include <string_view>

namespace BrivelExtension {

using platform::accessibility::AXError;

inline constexpr std::string_view kAXErrorDomain = "ApplicationServices.AXError";

// "AXError." followed by the code's name; "AXError.<Unknown>" for a code
// outside the desktop's list.
std::string description(AXError error);

// A code thrown as an error object.
class AXErrorObject : public platform::foundation::Error {
public:
    explicit AXErrorObject(AXError error);

    AXError axError() const noexcept { return m_axError; }

private:
    AXError m_axError;
};

// The code an error object of the domain stands for; none for other domains
// and for codes that do not fit 32 bits.
std::optional<AXError> axError(const platform::foundation::Error& error);

} // namespace BrivelExtension
