// POSIX side of copying a finished text into OutFile itself
// (open_file.hpp), wherever the text cannot replace it (a directory that
// takes no new file, access that a replacement cannot have, a rename the
// system refuses): the room reserved, the start found, and every signal but
// SIGKILL held back.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <optional>

#include "open_file.hpp"
#include "posix/kernel.hpp"
#include "posix/place.hpp"
#include "posix/signals.hpp"

namespace platform {
namespace files {

using namespace posix;

namespace {

std::optional<SignalsBlocked> gHeld;

}  // namespace

void HoldInterrupts() { gHeld.emplace(); }

void LetInterruptsIn() { gHeld.reset(); }

bool Reserve(const File& file, std::uint64_t length) {
    return kernel::ReserveSpace(Fd(file), static_cast<off_t>(length));
}

bool Rewind(const File& file) { return lseek(Fd(file), 0, SEEK_SET) == 0; }

}  // namespace files
}  // namespace platform
