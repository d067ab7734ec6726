// Signals on the POSIX side; see signals.hpp.
#include "posix/signals.hpp"

#include <unistd.h>

#include <csignal>

#include "fixed_format.hpp"
#include "platform.hpp"
#include "posix/files.hpp"
#include "posix/kernel.hpp"

namespace platform {
namespace posix {
namespace {

// Every signal that POSIX gives every system whose default action ends the
// process, but SIGPIPE and SIGXFSZ (ignored: they become write errors) and
// SIGKILL (which nothing can catch). Each kernel adds its own.
const int kEndingSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU,
    // The synchronous ones: a fault in the tool still takes its name along.
    SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP,
};

volatile std::sig_atomic_t gArmed = 0;
int gArmedDirectory = -1;
char gArmedName[posix::kNameCapacity];
bool gHandlersInstalled = false;

extern "C" void RemoveTemporaryAndDie(int sig) {
    if (gArmed) unlinkat(gArmedDirectory, gArmedName, 0);
    // Die of the same signal, so that the caller's status still says how the
    // run ended: the signal is blocked here and arrives once this returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

extern "C" void InstallHandler(int sig) {
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryAndDie;
    sigfillset(&action.sa_mask);
    struct sigaction previous {};
    // A signal the caller chose to ignore (nohup, a background job) stays
    // ignored: put back before the handler could run, as signals are held.
    if (sigaction(sig, &action, &previous) == 0 && previous.sa_handler == SIG_IGN) {
        sigaction(sig, &previous, nullptr);
    }
}

}  // namespace

SignalsBlocked::SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &saved_);
}

SignalsBlocked::~SignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

void IgnoreWriteSignals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

void ArmTemporary(int directory, const char* name) {
    if (!gHandlersInstalled) {
        for (int sig : kEndingSignals) InstallHandler(sig);
        kernel::ForEachOwnEndingSignal(InstallHandler);
        gHandlersInstalled = true;
    }
    Format(gArmedName, "%s", name);
    gArmedDirectory = directory;
    gArmed = 1;
}

// Only read when nothing was armed: a run that never armed a name leaves
// the page these flags are on as the system gave it.
void DisarmTemporary() {
    if (gArmed != 0) gArmed = 0;
}

}  // namespace posix
}  // namespace platform
