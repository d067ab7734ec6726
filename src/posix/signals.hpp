// Signals on the POSIX side: held back while OutFile changes, and a named
// temporary file removed by any ending the process sees.
#ifndef ARRGEN_POSIX_SIGNALS_HPP
#define ARRGEN_POSIX_SIGNALS_HPP

#include <signal.h>

namespace platform {
namespace posix {

// Holds back every signal that can be held (all but SIGKILL and SIGSTOP)
// for its lifetime: while a temporary name comes or goes, so that a name
// never exists without the handler knowing it, and while OutFile is being
// put in place.
class SignalsBlocked {
public:
    SignalsBlocked();
    ~SignalsBlocked();
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

// A broken pipe and a file-size limit become ordinary write errors.
void IgnoreWriteSignals();

// From now until DisarmTemporary, any signal that ends the process first
// removes `name` in `directory`. The handlers are installed the first time a
// run needs them: a run that never names a temporary outside a blocked
// stretch installs none. Call with signals blocked.
void ArmTemporary(int directory, const char* name);
void DisarmTemporary();

}  // namespace posix
}  // namespace platform

#endif
