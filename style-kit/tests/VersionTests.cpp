// The version symbols are looked up by name in the built library, as a host
// that only loads it would; a C++-mangled or hidden symbol is not found.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Version, ExportsTheVersionSymbolsWithCLinkage)
{
    void* library = dlopen(BRIVELUIKIT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();

    const auto* versionString = static_cast<const unsigned char*>(dlsym(library, "BrivelUIKitVersionString"));
    const auto* versionNumber = static_cast<const double*>(dlsym(library, "BrivelUIKitVersionNumber"));
    ASSERT_NE(versionString, nullptr);
    ASSERT_NE(versionNumber, nullptr);

    EXPECT_EQ(std::string(reinterpret_cast<const char*>(versionString)),
        "@(#)PROGRAM:BrivelUIKit  PROJECT:BrivelUIKit-1\n");
    EXPECT_EQ(*versionNumber, 1.0);
    // The library stays loaded: unloading it and Qt under it leaks in the unwinder's tables.
}

} // namespace
