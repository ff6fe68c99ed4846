#pragma once

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value.hpp>

#include <string_view>

namespace platform::foundation::detail {

// A parsed document whose nodes live in one arena: the first few kilobytes on
// the stack, the rest in blocks freed together with the document. Decoding
// reads the tree once and throws it away, so per-node allocation would be
// wasted work. Parsing failures throw DecodingError (dataCorrupted).
class JSONDocument {
public:
    static constexpr int kMaximumDepth = 128;

    explicit JSONDocument(std::string_view json);
    JSONDocument(const JSONDocument&) = delete;
    JSONDocument& operator=(const JSONDocument&) = delete;

    const boost::json::value& root() const { return m_root; }

private:
    static boost::json::value parse(std::string_view json, boost::json::monotonic_resource& resource);

    alignas(std::max_align_t) unsigned char m_buffer[4096];
    boost::json::monotonic_resource m_resource;
    boost::json::value m_root;
};

} // namespace platform::foundation::detail
