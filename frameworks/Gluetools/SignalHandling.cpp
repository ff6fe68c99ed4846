/*
 * Installs SIG_IGN for SIGPIPE through sigaction with an empty mask, printing the error and
 * aborting if the call fails.
 */
#include "frameworks/Gluetools/SignalHandling.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace Gluetools {

void QVXIgnoreSigpipeSignal()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGPIPE, &action, nullptr) != 0) {
        std::perror("sigaction(SIGPIPE)");
        std::abort();
    }
}

} // namespace Gluetools
