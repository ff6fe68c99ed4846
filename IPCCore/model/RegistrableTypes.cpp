#include "IPCCore/model/RegistrableTypes.h"

#include "IPCCore/model/values/AnyCodable.h"
#include "IPCCore/model/filters/FilterConditions.h"
#include "IPCCore/model/errors/IPCErrorKinds.h"

namespace IPCCore {

namespace RegistrableTypes {

const std::vector<RegistrableType>& all()
{
    // Sorted by character code on each name without its module, enclosing
    // types included. Never destroyed: servers and clients register these
    // types on every creation, which may happen during static destruction.
    static const auto* const types = new std::vector<RegistrableType> {
        RegistrableType::of<AnyCodable>(),
        RegistrableType::of<bool>(),
        RegistrableType::of<platform::foundation::Date>(),
        RegistrableType::of<double>(),
        RegistrableType::of<FilterConditions::CollectionContainsValueForKeyPathCondition>(),
        RegistrableType::of<FilterConditions::CollectionForKeyPathContainsValue>(),
        RegistrableType::of<FilterConditions::IsEqualToValue>(),
        RegistrableType::of<FilterConditions::IsGreaterThanOrEqualToValue>(),
        RegistrableType::of<FilterConditions::IsGreaterThanValue>(),
        RegistrableType::of<FilterConditions::IsLessThanOrEqualToValue>(),
        RegistrableType::of<FilterConditions::IsLessThanValue>(),
        RegistrableType::of<FilterConditions::LogicalAnd>(),
        RegistrableType::of<FilterConditions::LogicalNot>(),
        RegistrableType::of<FilterConditions::LogicalOr>(),
        RegistrableType::of<FilterConditions::MatchesRegex>(),
        RegistrableType::of<FilterConditions::MatchesWildcard>(),
        RegistrableType::of<float>(),
        RegistrableType::of<IPCError::Cancelled>(),
        RegistrableType::of<IPCError::ConnectionRefused>(),
        RegistrableType::of<IPCError::ConnectionTimedOut>(),
        RegistrableType::of<IPCError::EventSendingErrorsOccurred>(),
        RegistrableType::of<IPCError::FailToDecodeRequestProgressData>(),
        RegistrableType::of<IPCError::FailToIdentifyCallerConnection>(),
        RegistrableType::of<IPCError::FailToLookup>(),
        RegistrableType::of<IPCError::FailToReportProgress>(),
        RegistrableType::of<IPCError::IncompatibleClient>(),
        RegistrableType::of<IPCError::MissingRequestHandler>(),
        RegistrableType::of<IPCError::NoConnection>(),
        RegistrableType::of<IPCError::ProxyTypeMismatch>(),
        RegistrableType::of<IPCError::RequestTimedOut>(),
        RegistrableType::of<IPCError::TaskCancelled>(),
        RegistrableType::of<IPCError::TypeMismatch>(),
        RegistrableType::of<IPCError::UnknownError>(),
        RegistrableType::of<IPCError::UnknownRequestType>(),
        RegistrableType::of<IPCError::UnregisteredEventType>(),
        RegistrableType::of<IPCError::UnregisteredRequestDomain>(),
        RegistrableType::of<IPCError::UnregisteredStorage>(),
        RegistrableType::of<std::int64_t>(),
        RegistrableType::of<std::string>(),
        RegistrableType::of<platform::foundation::URL>(),
    };
    return *types;
}

void registerType()
{
    for (const RegistrableType& type : all())
        type.registerType();
}

} // namespace RegistrableTypes

void registerIPCCoreTypes()
{
    RegistrableTypes::registerType();
}

} // namespace IPCCore
