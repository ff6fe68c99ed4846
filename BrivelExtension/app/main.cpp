// BrivelExtension: the store's search helper. No command line, no window but
// its panel.

#include "BrivelExtension/app/RunApplication.h"

#include <stdexcept>

namespace {

BrivelExtension::DesktopBackends makeDesktopBackends(platform::dispatch::MainQueue&)
{
    // The accessibility and workspace layers have no backend for a real
    // desktop in this build; only their in-memory ones, which stay out of
    // the program.
    throw std::runtime_error("no desktop backend exists for the accessibility and workspace layers");
}

} // namespace

int main(int argc, char** argv)
{
    return BrivelExtension::runApplication(argc, argv, makeDesktopBackends);
}
