/*
 * Checks how type names are formed: fixed names for built-in and container types, names read from
 * a type's own typeName member, and the unqualified and short forms cut from the qualified text.
 * The Sample types declare their names either as a constant or as a function that passes their
 * parameters to genericTypeName. Derived reports its name through a virtual, so a base reference
 * still yields it.
 */
#include "platform/foundation/TypeName.h"

#include <gtest/gtest.h>

using namespace platform::foundation;

namespace Sample {

struct Plain {
    static constexpr std::string_view typeName = "IPCCore.HandshakeRequest";
};

struct Nested {
    static constexpr std::string_view typeName = "IPCCore.IPCError.NoConnection";
};

// The name is a function rather than a constant because it depends on the parameter:
// genericTypeName appends each parameter's qualified name inside angle brackets, as the
// Generic<std::int64_t> expectation further down shows.
template<typename Progress>
struct Generic {
    static std::string typeName() { return genericTypeName<Progress>("IPCCore.RequestProgressEvent"); }
};

template<typename A, typename B>
struct Pair {
    static std::string typeName() { return genericTypeName<A, B>("Module.Pair"); }
};

struct Base {
    virtual ~Base() = default;
    virtual std::string dynamicTypeName() const { return "IPCCore.Base"; }
};

struct Derived : Base {
    static constexpr std::string_view typeName = "IPCCore.EventsRequestDomain";
    std::string dynamicTypeName() const override { return qualifiedTypeName<Derived>(); }
};

} // namespace Sample

TEST(TypeName, NamesBuiltInTypesAsThePlatformDoes)
{
    EXPECT_EQ(qualifiedTypeName<std::int64_t>(), "Swift.Int");
    EXPECT_EQ(qualifiedTypeName<int>(), "Swift.Int32");
    EXPECT_EQ(qualifiedTypeName<double>(), "Swift.Double");
    EXPECT_EQ(qualifiedTypeName<float>(), "Swift.Float");
    EXPECT_EQ(qualifiedTypeName<bool>(), "Swift.Bool");
    EXPECT_EQ(qualifiedTypeName<std::string>(), "Swift.String");
    EXPECT_EQ(qualifiedTypeName<URL>(), "Foundation.URL");
    EXPECT_EQ(qualifiedTypeName<Date>(), "Foundation.Date");
    EXPECT_EQ(qualifiedTypeName<UUID>(), "Foundation.UUID");
    EXPECT_EQ(qualifiedTypeName<Data>(), "Foundation.Data");
    EXPECT_EQ(qualifiedTypeName<std::vector<std::int64_t>>(), "Swift.Array<Swift.Int>");
    EXPECT_EQ(qualifiedTypeName<std::vector<std::vector<std::int64_t>>>(), "Swift.Array<Swift.Array<Swift.Int>>");
    EXPECT_EQ(qualifiedTypeName<std::set<std::string>>(), "Swift.Set<Swift.String>");
    EXPECT_EQ((qualifiedTypeName<std::map<std::int64_t, bool>>()), "Swift.Dictionary<Swift.Int, Swift.Bool>");
    // The const and the reference are dropped before the name is looked up, so the optional is
    // named by its value type.
    EXPECT_EQ(qualifiedTypeName<const std::optional<double>&>(), "Swift.Optional<Swift.Double>");
}

TEST(TypeName, DerivesTheThreeFormsFromTheDeclaredName)
{
    struct Case {
        std::string qualified;
        std::string unqualified;
        std::string shortForm;
    };
    // The unqualified form drops only the first dot-separated part and keeps the qualified names
    // of any parameters. The short form keeps just the last part of every name, parameters
    // included: in the Pair case Swift.Array<Swift.Int> becomes Array<Int>. A name with no dot,
    // like NoModule, is left whole in both forms.
    const Case cases[] = {
        { qualifiedTypeName<Sample::Plain>(), "HandshakeRequest", "HandshakeRequest" },
        { qualifiedTypeName<Sample::Nested>(), "IPCError.NoConnection", "NoConnection" },
        { qualifiedTypeName<Sample::Generic<std::int64_t>>(), "RequestProgressEvent<Swift.Int>",
            "RequestProgressEvent<Int>" },
        { qualifiedTypeName<Sample::Generic<Sample::Nested>>(), "RequestProgressEvent<IPCCore.IPCError.NoConnection>",
            "RequestProgressEvent<NoConnection>" },
        { qualifiedTypeName<Sample::Pair<std::vector<std::int64_t>, Sample::Generic<double>>>(),
            "Pair<Swift.Array<Swift.Int>, IPCCore.RequestProgressEvent<Swift.Double>>",
            "Pair<Array<Int>, RequestProgressEvent<Double>>" },
        { "Swift.Int", "Int", "Int" },
        { "NoModule", "NoModule", "NoModule" },
    };
    for (auto& testCase : cases) {
        SCOPED_TRACE(testCase.qualified);
        EXPECT_EQ(unqualifiedTypeName(testCase.qualified), testCase.unqualified);
        EXPECT_EQ(shortTypeName(testCase.qualified), testCase.shortForm);
    }
    EXPECT_EQ(qualifiedTypeName<Sample::Generic<std::int64_t>>(), "IPCCore.RequestProgressEvent<Swift.Int>");
    // The parameter is part of the name, so each instantiation gets its own name rather than
    // sharing one.
    EXPECT_NE(qualifiedTypeName<Sample::Generic<std::int64_t>>(), qualifiedTypeName<Sample::Generic<double>>());
    EXPECT_EQ(unqualifiedTypeName<Sample::Nested>(), "IPCError.NoConnection");
    EXPECT_EQ(shortTypeName<Sample::Generic<double>>(), "RequestProgressEvent<Double>");
}

TEST(TypeName, NamesAnObjectByItsDynamicType)
{
    Sample::Derived derived;
    const Sample::Base& base = derived;
    // Through a Base reference the name is still Derived's, so the object overload reads the
    // virtual dynamicTypeName rather than the static type. A plain int64 value, which has no such
    // member, falls back to its static name.
    EXPECT_EQ(qualifiedTypeName(base), "IPCCore.EventsRequestDomain");
    EXPECT_EQ(qualifiedTypeName(derived), qualifiedTypeName<Sample::Derived>());
    EXPECT_EQ(qualifiedTypeName(std::int64_t(5)), "Swift.Int");
}
