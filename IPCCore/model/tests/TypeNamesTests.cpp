/*
 * Checks the unqualified names that the platform's naming helpers give. It covers a static type,
 * and an object reached only through its base class. It also checks that temp hands back its
 * argument.
 */
#include "IPCCore/model/TypeNames.h"

#include <gtest/gtest.h>

#include <memory>

namespace IPCCore::TypeNamesTestTypes {

struct HandshakeRequest {
    static constexpr std::string_view typeName = "IPCCore.HandshakeRequest";
};

struct NoConnection {
    static constexpr std::string_view typeName = "IPCCore.IPCError.NoConnection";
};

// The name is built generically from the argument type, so the argument's own wire name appears
// inside the angle brackets.
template<typename Progress>
struct RequestProgressEvent {
    static std::string typeName() { return platform::foundation::genericTypeName<Progress>("IPCCore.RequestProgressEvent"); }
};

class RequestDomain {
public:
    virtual ~RequestDomain() = default;
    virtual std::string dynamicTypeName() const = 0;
};

class EventsRequestDomain final : public RequestDomain {
public:
    static constexpr std::string_view typeName = "IPCCore.EventsRequestDomain";
    // Gives the name of the class the object was created as, so a caller holding only a
    // RequestDomain still gets this class's name.
    std::string dynamicTypeName() const override { return platform::foundation::qualifiedTypeName<EventsRequestDomain>(); }
};

// The tests live beside their stand-in types, which hide the library's
// types of the same names.

TEST(TypeNames, DropsOnlyTheFirstComponent)
{
    EXPECT_EQ(unqualifiedTypeName<HandshakeRequest>(), "HandshakeRequest");
    // Only the text up to the first dot is removed, so the nesting under IPCError stays in the
    // result.
    EXPECT_EQ(unqualifiedTypeName<NoConnection>(), "IPCError.NoConnection");
    EXPECT_EQ(unqualifiedTypeName<RequestProgressEvent<std::int64_t>>(), "RequestProgressEvent<Swift.Int>");
    EXPECT_EQ(unqualifiedTypeName<RequestProgressEvent<double>>(), "RequestProgressEvent<Swift.Double>");
    EXPECT_EQ(unqualifiedTypeName<std::int64_t>(), "Int");
    EXPECT_EQ(platform::foundation::unqualifiedTypeName("NoDotAtAll"), "NoDotAtAll");
}

TEST(TypeNames, NamesAnObjectByTheClassItWasCreatedAs)
{
    auto domain = std::make_shared<EventsRequestDomain>();
    std::shared_ptr<RequestDomain> held = domain;
    EXPECT_EQ(unqualifiedTypeName(*held), "EventsRequestDomain");
    EXPECT_EQ(unqualifiedTypeName(*held), unqualifiedTypeName<EventsRequestDomain>());
}

TEST(TypeNames, TempReturnsItsArgument) { EXPECT_EQ(temp(std::string("x")), "x"); }

} // namespace IPCCore::TypeNamesTestTypes
