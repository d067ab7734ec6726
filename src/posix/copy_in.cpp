// POSIX side of copying a finished text into OutFile itself
// (output_files.hpp), where OutFile's directory takes no new file: in the
// run's turn at OutFile, with every signal but SIGKILL held back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "output_files.hpp"
#include "posix/files.hpp"
#include "posix/kernel.hpp"
#include "posix/place.hpp"
#include "posix/signals.hpp"

namespace platform {
namespace files {

using namespace posix;

namespace {

// The whole text over OutFile's old one, the space reserved first so that a
// full disk fails before the old text is touched; emptied when that fails
// part-way.
bool Copied(const File& text, const File& existing) {
    struct stat st {};
    if (fstat(Fd(text), &st) != 0 || !kernel::ReserveSpace(Fd(existing), st.st_size)) return false;
    const bool copied = lseek(Fd(existing), 0, SEEK_SET) == 0 &&
                        CopyStart(text, existing, static_cast<std::uint64_t>(st.st_size)) &&
                        ftruncate(Fd(existing), st.st_size) == 0;
    if (!copied && ftruncate(Fd(existing), 0) != 0) errno = 0;  // best effort: the run fails either way
    return copied;
}

}  // namespace

// Once the copy is complete nothing undoes it: the run has succeeded.
bool CopyInto(const File& text, File* existing) {
    SignalsBlocked blocked;
    const bool copied = TakeTurn(*existing, Turn::Writing) && Copied(text, *existing);
    existing->Close();  // the text is in OutFile: its lock goes, nothing else can fail
    return copied;
}

}  // namespace files
}  // namespace platform
