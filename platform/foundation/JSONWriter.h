#pragma once

// JSONWriter: writes JSON text straight into a string, one value at a time.
//
// The encoding side of the JSON coding layer. `JSONCoding<T>::encode` calls
// it to write a value; records, containers and enumerations are composed
// from the primitive writes below. It builds no document tree, which is what
// keeps encoding cheap. Not thread-safe; one writer serves one encoding.
//
//     JSONWriter writer;
//     writer.beginObject();
//     writer.encodeMember("id", identifier);
//     writer.encodeMemberIfPresent("p", priority);
//     writer.endObject();
//     std::string text = writer.takeOutput();
//
// Failures: `writeDouble` refuses non-finite numbers and `writeString`
// refuses text that is not UTF-8; either ends the encoding with an
// `EncodingError` that names the coding path (see JSONEncoder).

#include "platform/foundation/Data.h"

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {

template<typename T>
struct JSONCoding;

namespace detail {

// Thrown inside one encoding; the encoder turns it into an EncodingError.
// Keys are collected innermost first while the failure unwinds through the
// members and elements that were being written.
struct JSONEncodingFailure {
    std::string valueDescription;
    std::string debugDescription;
    std::vector<std::string> reversedPath;
    std::vector<int> reversedIndices; // -1 where the step is a member name
};

} // namespace detail

class JSONWriter {
public:
    JSONWriter();

    void writeNull();
    void writeBool(bool value);
    void writeInteger(std::int64_t value);
    void writeUnsigned(std::uint64_t value);
    // Whole numbers below 2^53 are written without a fraction, others in
    // their shortest round-trip form. Non-finite numbers fail.
    void writeDouble(double value);
    // The same rules, with the shortest text that reads back as the float.
    void writeFloat(float value);
    void writeString(std::string_view text);
    // Text known to need no escaping and to be ASCII (UUIDs, validated URLs,
    // Base64); written as is.
    void writePlainString(std::string_view text);
    // Standard Base64 with padding, as a JSON string.
    void writeBase64(const std::uint8_t* bytes, std::size_t size);
    // A value already held as a document, written as is.
    void writeJSON(const boost::json::value& value);

    void beginObject();
    void writeKey(std::string_view key);
    void endObject();
    void beginArray();
    void endArray();

    template<typename T>
    void encode(const T& value)
    {
        JSONCoding<T>::encode(*this, value);
    }

    // A member: its key, then its value. A failure inside names the key.
    template<typename T>
    void encodeMember(std::string_view key, const T& value)
    {
        writeKey(key);
        try {
            encode(value);
        } catch (detail::JSONEncodingFailure& failure) {
            failure.reversedPath.emplace_back(key);
            failure.reversedIndices.push_back(-1);
            throw;
        }
    }

    // Leaves the member out when the value is absent.
    template<typename T>
    void encodeMemberIfPresent(std::string_view key, const std::optional<T>& value)
    {
        if (value)
            encodeMember(key, *value);
    }

    template<typename T>
    void encodeElement(std::size_t index, const T& value)
    {
        try {
            encode(value);
        } catch (detail::JSONEncodingFailure& failure) {
            failure.reversedPath.push_back("Index " + std::to_string(index));
            failure.reversedIndices.push_back(static_cast<int>(index));
            throw;
        }
    }

    // Ends the encoding with an invalid-value error at the current path.
    [[noreturn]] void failInvalidValue(std::string valueDescription, std::string debugDescription) const;

    const std::string& output() const { return m_output; }
    std::string takeOutput() { return std::move(m_output); }

private:
    // Writes the comma that separates this value or key from the previous one.
    void separate()
    {
        if (!m_output.empty()) {
            char last = m_output.back();
            if (last != '[' && last != '{' && last != ':')
                m_output += ',';
        }
    }

    std::string m_output;
};

} // namespace platform::foundation
