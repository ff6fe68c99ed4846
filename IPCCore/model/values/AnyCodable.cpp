/*
 * Codes an AnyCodable as an object: its registry name under "t", and under "w" a one-element array
 * holding the value. Each name is looked up in the process-wide type registry to find how to code
 * the value. A thread-local counter limits how deeply AnyCodable values may nest while one thread
 * decodes.
 */
#include "IPCCore/model/values/AnyCodable.h"

#include "IPCCore/model/values/detail/TypeRegistry.h"

namespace IPCCore {

namespace {

// Depth of AnyCodable values being decoded on this thread; nested values
// (conditions, arrays of AnyCodable) decode recursively.
thread_local int decodingDepth = 0;

class NestingGuard {
public:
    // With kMaximumNestingDepth 32, the 33rd nested value finds the counter at 32 and is refused.
    // The counter is raised only after the check, and the destructor lowers it when decode returns
    // or throws, so it stays balanced.
    explicit NestingGuard(const platform::foundation::JSONReader& reader)
    {
        if (decodingDepth >= AnyCodable::kMaximumNestingDepth)
            reader.dataCorrupted("AnyCodable values are nested more than "
                + std::to_string(AnyCodable::kMaximumNestingDepth) + " deep.");
        ++decodingDepth;
    }
    ~NestingGuard() { --decodingDepth; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

} // namespace

// Both entry points register AnyCodable itself the same way, through registerTypeIfNeeded.
void AnyCodable::registerType()
{
    registerTypeIfNeeded<AnyCodable>();
}

void AnyCodable::registerAnyCodable()
{
    registerTypeIfNeeded<AnyCodable>();
}

const ValueType* AnyCodable::registeredType(std::string_view name)
{
    return detail::TypeRegistry::shared().find(name);
}

void AnyCodable::enterRegisteredType(const ValueType& type)
{
    detail::TypeRegistry::shared().enter(type);
}

void AnyCodable::logRegistration(const ValueType& type)
{
    detail::TypeRegistry::shared().logRegistration(type);
}

void AnyCodable::encode(platform::foundation::JSONWriter& writer) const
{
    const ValueType* registered = registeredType(m_type);
    // An unregistered name fails before anything is written.
    if (!registered)
        throw AnyCodableError(AnyCodableError::ErrorType::unregisteredTypeEncode(m_type));
    // Two C++ types may declare one wire name; coding a value as a type it
    // is not would misread its memory.
    if (!registered->isSameType(m_wrapped.type()))
        writer.failInvalidValue(m_wrapped.description(),
            "AnyCodable holds a value of C++ type " + detail::demangledName(m_wrapped.type().cppType())
                + " but " + m_type + " is registered as " + detail::demangledName(registered->cppType())
                + ".");

    writer.beginObject();
    writer.encodeMember("t", m_type);
    writer.writeKey("w");
    writer.beginArray();
    // A failure inside the wrapped value has its path extended innermost first: element 0, then
    // key "w", which is paired with -1. The same failure object is then rethrown.
    try {
        m_wrapped.encode(writer);
    } catch (platform::foundation::detail::JSONEncodingFailure& failure) {
        failure.reversedPath.push_back("Index 0");
        failure.reversedIndices.push_back(0);
        failure.reversedPath.emplace_back("w");
        failure.reversedIndices.push_back(-1);
        throw;
    }
    writer.endArray();
    writer.endObject();
}

AnyCodable AnyCodable::decode(const platform::foundation::JSONReader& reader)
{
    NestingGuard guard(reader);
    std::string type = reader.decode<std::string>("t");
    // The name is looked up before "w" is read: an unknown type is reported
    // as such even when the value is missing.
    const ValueType* registered = registeredType(type);
    if (!registered)
        throw AnyCodableError(AnyCodableError::ErrorType::unregisteredTypeDecode(type));

    const boost::json::value* member = reader.object().if_contains("w");
    if (!member)
        reader.keyNotFound("w");
    platform::foundation::JSONReader wrappedReader(*member, reader, std::string_view("w"));
    const boost::json::array& elements = wrappedReader.array();
    // An empty array is reported as a missing value, named by the registered type's short name.
    if (elements.empty())
        wrappedReader.valueNotFound(registered->shortName(), "Unkeyed container is at end.");
    // Only the first element is decoded. Its reader is nested under "w" and index 0, so a failure
    // names that path.
    platform::foundation::JSONReader elementReader(elements[0], wrappedReader, std::size_t(0));
    // The name as received is kept as the value's type.
    return AnyCodable(std::move(type), registered->decode(elementReader));
}

std::string AnyCodable::description() const
{
    return "AnyCodable(type: " + detail::quotedText(m_type) + ", wrapped: " + m_wrapped.debugDescription()
        + ")";
}

} // namespace IPCCore
