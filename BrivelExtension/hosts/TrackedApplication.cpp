/*
 * Defines the profile's constructor, which moves the optional name and version texts and the rules
 * into const members, so a profile cannot change once built.
 */
#include "BrivelExtension/hosts/TrackedApplication.h"

#include <utility>

namespace BrivelExtension {

TrackedApplication::TrackedApplication(TrackedBundleID bundleID, std::optional<std::string> name,
    std::optional<std::string> shortVersion, std::optional<std::string> longVersion, pid_t processIdentifier, Rules rules)
    : m_bundleID(bundleID)
    , m_name(std::move(name))
    , m_shortVersion(std::move(shortVersion))
    , m_longVersion(std::move(longVersion))
    , m_processIdentifier(processIdentifier)
    , m_rules(std::move(rules))
{
}

} // namespace BrivelExtension
