// The wire forms of the entity requests and of the update event.

#include "distributed-entities/GetEntityRequest.h"
#include "distributed-entities/SynchronizeDistributedUpdateEvent.h"
#include "distributed-entities/UpdateEntityRequest.h"
#include "distributed-entities/tests/support/TestEntity.h"

#include "IPCCore/connection/requests/RequestPayload.h"
#include "IPCCore/model/values/Coders.h"
#include "IPCCore/model/errors/IPCError.h"
#include "IPCCore/model/RegistrableTypes.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

using namespace IPCDistributed;
using namespace IPCDistributed::testing;
using IPCCore::Coders;

namespace {

// Parses the Data's bytes as JSON text; boost::json::parse throws if they are not JSON.
boost::json::value json(const platform::foundation::Data& data)
{
    return boost::json::parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// registerTestEntity runs first so that Settings is known by its type name when the value is
// encoded and decoded. The get request's body carries only the storage key.
TEST(EntityRequests, TravelAsPlainJSONInTheEntityDomain)
{
    registerTestEntity();
    auto get = IPCCore::RequestPayload::make(GetEntityRequest { "BoardKey" });
    EXPECT_EQ(get.domain, "DistributedEntitiesRequestDomain");
    EXPECT_EQ(get.type, "GetEntityRequest");
    EXPECT_EQ(json(get.data), (boost::json::object { { "storageKey", "BoardKey" } }));

    auto update = UpdateEntityRequest::make("BoardKey", Board::settingsPath(), Settings { "dark", 2 });
    // The key is the name that Board's string table gives the path. For the nested volume path,
    // that name is "settings.volume".
    EXPECT_EQ(update.key, "settings");
    auto payload = IPCCore::RequestPayload::make(update);
    EXPECT_EQ(payload.type, "UpdateEntityRequest");
    auto body = json(payload.data).as_object();
    EXPECT_EQ(body.at("storageKey"), "BoardKey");
    EXPECT_EQ(body.at("key"), "settings");
    // The value travels as an AnyCodable whose "t" field carries Settings' typeName.
    EXPECT_EQ(body.at("value").at("t"), "DistributedEntitiesTests.Settings");
    // Decoding rebuilds the Settings from the registered type named in the value.
    auto decoded = Coders::xpcDecoder().decode<UpdateEntityRequest>(payload.data);
    EXPECT_EQ(*decoded.value.get<Settings>(), (Settings { "dark", 2 }));
    EXPECT_EQ(UpdateEntityRequest::make("BoardKey", Board::volumePath(), std::int64_t(1)).key, "settings.volume");
}

// title has no entry in Board's string table, so make throws an IPCError, here with code 4, and no
// request is built.
TEST(EntityRequests, AnUpdateThroughAnUnpublishedKeyPathFailsBeforeAnythingIsMade)
{
    try {
        UpdateEntityRequest::make("BoardKey", Board::titlePath(), std::string("x"));
        FAIL() << "made a request for an unpublished key path";
    } catch (const IPCCore::IPCError& error) {
        EXPECT_EQ(error.code(), 4);
    }
}

// In the event's JSON the value is a string. Once the event is decoded again, those bytes parse as
// the AnyCodable JSON, tagged "Swift.Int" for an int64 and holding a "w" field.
TEST(SynchronizeDistributedUpdateEvent, CarriesTheValueAsBase64OfAnAnyCodable)
{
    IPCCore::registerIPCCoreTypes();
    auto value = Coders::xpcEncoder().encode(IPCCore::erasedToAnyCodable(std::int64_t(3)));
    SynchronizeDistributedUpdateEvent event { "BoardKey", "count", value };
    auto encoded = json(Coders::xpcEncoder().encode(event)).as_object();
    ASSERT_TRUE(encoded.at("value").is_string());
    auto back = Coders::xpcDecoder().decode<SynchronizeDistributedUpdateEvent>(Coders::xpcEncoder().encode(event));
    auto inner = json(back.value).as_object();
    EXPECT_EQ(inner.at("t"), "Swift.Int");
    EXPECT_TRUE(inner.contains("w"));
    EXPECT_EQ(IPCCore::eventName<SynchronizeDistributedUpdateEvent>(), "SynchronizeDistributedUpdateEvent");
}

// Lookup needs the name qualified with the event's type, so the bare "key" is not found. The
// identity path is named "self".
TEST(SynchronizeDistributedUpdateEvent, NamesItsFourKeyPaths)
{
    using Event = SynchronizeDistributedUpdateEvent;
    EXPECT_EQ(Event::codableKeyPaths().size(), 4u);
    auto key = IPCCore::codableKeyPath<Event>("SynchronizeDistributedUpdateEvent.key");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->wrapped(), IPCCore::AnyKeyPath(IPCCore::WritableKeyPath(&Event::key, "key")));
    EXPECT_FALSE(IPCCore::codableKeyPath<Event>("key"));
    EXPECT_EQ(IPCCore::keyPathName<Event>(IPCCore::WritableKeyPath<Event, Event>::identity()), "self");
    EXPECT_EQ(IPCCore::keyPathName<Event>(IPCCore::WritableKeyPath(&Event::value, "value")),
        "SynchronizeDistributedUpdateEvent.value");
}

} // namespace
