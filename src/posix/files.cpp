// What the POSIX files share; see files.hpp.
#include "posix/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "fixed_format.hpp"
#include "output_place.hpp"
#include "posix/kernel.hpp"
#include "posix/signals.hpp"

namespace platform {
namespace posix {

// Inode numbers repeat from one file system to the next, so two files are the same only when
// device and inode both agree.
FileId IdOf(const struct stat& st) {
    FileId id;
    id.known = true;
    id.parts[0] = static_cast<std::uint64_t>(st.st_dev);
    id.parts[1] = static_cast<std::uint64_t>(st.st_ino);
    return id;
}

FileStamp StampOf(const struct stat& st) {
    FileStamp stamp;
    stamp.regular = S_ISREG(st.st_mode);
    stamp.size = static_cast<std::int64_t>(st.st_size);
    stamp.modified = kernel::ModifiedTime(st);
    // The status-change time moves even when a writer keeps the size and sets the modification
    // time back, so it shows a rewrite the other fields miss.
    stamp.changed = kernel::ChangedTime(st);
    stamp.links = static_cast<std::int64_t>(st.st_nlink);
    return stamp;
}

std::FILE* StreamOnDescriptor(int fd, const char* mode) {
    std::FILE* stream = fdopen(fd, mode);
    // fdopen leaves the descriptor open when it fails; closing it here means the caller has given
    // up `fd` either way.
    if (stream == nullptr) close(fd);
    return stream;
}

int OpenDirectory(int at, const char* path) {
    const int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES) return fd;
    return kernel::OpenDirectoryAsPlace(at, path);
}

int OpenScratchFile() {
    const char* path = std::getenv("TMPDIR");
    if (path == nullptr || *path == '\0') path = "/tmp";
    const int directory = OpenDirectory(AT_FDCWD, path);
    if (directory < 0) return -1;
    int fd = kernel::OpenAnonymous(directory, 0600);
    std::uint64_t suffixes = 0;
    // Skipped when the anonymous file was made. Only a name already taken leads to another try;
    // any other failure ends the loop with -1.
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        // A name that exists only until it is removed, before any byte is
        // written; a copy that cannot lose its name is no scratch file.
        char name[kNameCapacity];
        char suffix[7];
        files::RandomSuffix(&suffixes, suffix);
        Format(name, "arrgen-%s", suffix);
        // Held from before the name exists until it is removed, so that a signal ending the
        // process between the two cannot leave the file behind. Each pass releases it on leaving.
        SignalsBlocked blocked;
        fd = openat(directory, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) break;
        if (unlinkat(directory, name, 0) != 0) {
            close(fd);
            fd = -1;
            break;
        }
    }
    close(directory);
    return fd;
}

}  // namespace posix

namespace files {

void CloseNative(Native native) { close(static_cast<int>(native)); }

std::uint64_t NameSeed() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // Runs that read the same clock time still differ by process id: ids 1 and 2 change bits 40
    // and 41.
    return (static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec)) ^
           (static_cast<std::uint64_t>(getpid()) << 40) ^
           (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&now)) << 8);
}

}  // namespace files
}  // namespace platform
