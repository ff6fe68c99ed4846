#pragma once

// JSONEncoder: turns a value into JSON text, as the platform's default JSON
// encoder does (see JSONCoding.h for the rules per type).
//
// A new encoder is cheap and holds no state between calls; it may be used
// from one thread at a time. Output has no indentation, and object members
// come in the order the type writes them (record fields in field order).
//
//     Data json = JSONEncoder().encode(payload);
//
// Fails with `EncodingError` (invalidValue) when a value has no JSON form;
// nothing is returned then.

#include "platform/foundation/Data.h"
#include "platform/foundation/EncodingError.h"
#include "platform/foundation/JSONCoding.h"
#include "platform/foundation/JSONWriter.h"

#include <string>

namespace platform::foundation {

class JSONEncoder {
public:
    template<typename T>
    Data encode(const T& value) const
    {
        std::string text = encodeToString(value);
        return Data(text.begin(), text.end());
    }

    template<typename T>
    std::string encodeToString(const T& value) const
    {
        JSONWriter writer;
        try {
            writer.encode(value);
        } catch (detail::JSONEncodingFailure& failure) {
            throw encodingError(std::move(failure));
        }
        return writer.takeOutput();
    }

private:
    static EncodingError encodingError(detail::JSONEncodingFailure&& failure);
};

} // namespace platform::foundation
