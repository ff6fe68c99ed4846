#pragma once

// FilterConditions::Error: why a filter condition could not be evaluated.
//
// - invalidValueForOperation(value, expected): a value lacked the capability
//   an operation needs; `value` is its description (a value read through a
//   key path reads "Optional(...)", or "nil" when the event had another
//   type), `expected` one of "Equatable", "Comparable", "String",
//   "Collection", "FilteringCondition";
// - invalidKeyPath: declared for the wire; nothing raises it;
// - typeMismatch: a constant or searched value cannot be taken as a value of
//   the other operand's type (no numeric or text conversion exists).
//
// Error form: domain "IPCCore.FilterConditions.Error", the case's position
// (0, 1, 2) as code, empty user info.

#include "platform/foundation/Error.h"

#include <string>
#include <string_view>

namespace IPCCore::FilterConditions {

class Error : public platform::foundation::Error {
public:
    static constexpr std::string_view kDomain = "IPCCore.FilterConditions.Error";

    enum class Kind { invalidValueForOperation = 0, invalidKeyPath = 1, typeMismatch = 2 };

    static Error invalidValueForOperation(std::string value, std::string expected);
    static Error invalidKeyPath();
    static Error typeMismatch();

    Kind kind() const { return m_kind; }
    // Set for invalidValueForOperation only.
    const std::string& value() const { return m_value; }
    const std::string& expected() const { return m_expected; }

private:
    Error(Kind, std::string value, std::string expected);

    Kind m_kind;
    std::string m_value;
    std::string m_expected;
};

} // namespace IPCCore::FilterConditions
