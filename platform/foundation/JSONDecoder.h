#pragma once

// JSONDecoder: reads a value from JSON text, as the platform's default JSON
// decoder does (see JSONCoding.h for the rules per type).
//
// A new decoder is cheap and holds no state between calls; it may be used
// from one thread at a time. The input must be exactly one JSON value (any
// kind, also at the top level) in UTF-8, nested at most 128 deep.
//
//     auto payload = JSONDecoder().decode<RequestPayload>(data);
//
// Fails with `DecodingError`: dataCorrupted "The given data was not valid
// JSON." for text that does not parse, or the error of the value that does
// not decode.

#include "platform/foundation/Data.h"
#include "platform/foundation/DecodingError.h"
#include "platform/foundation/JSONCoding.h"
#include "platform/foundation/JSONReader.h"
#include "platform/foundation/detail/JSONDocument.h"

#include <string_view>

namespace platform::foundation {

class JSONDecoder {
public:
    template<typename T>
    T decode(std::string_view json) const
    {
        detail::JSONDocument document(json);
        return JSONReader(document.root()).decode<T>();
    }

    template<typename T>
    T decode(const Data& json) const
    {
        return decode<T>(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
    }
};

} // namespace platform::foundation
