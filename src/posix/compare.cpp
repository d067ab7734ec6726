// POSIX side of the comparison's file operations (open_file.hpp): OutFile
// read where the text has come to, the part that matched copied into the new
// text (in the kernel where it can), OutFile written in place cut where the
// two part, the stamp that shows a rival's writes, and the lock by which
// rival runs take turns. The policy that uses them is in output.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "open_file.hpp"
#include "platform.hpp"
#include "posix/files.hpp"
#include "posix/kernel.hpp"
#include "posix/place.hpp"

namespace platform {
namespace files {

using namespace posix;

bool CutAt(const File& file, std::uint64_t length) {
    const off_t at = static_cast<off_t>(length);
    return ftruncate(Fd(file), at) == 0 && lseek(Fd(file), at, SEEK_SET) == at;
}

std::int64_t ReadAt(const File& file, std::uint64_t at, void* buffer, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = Retrying([&] {
            return pread(Fd(file), static_cast<char*>(buffer) + done, length - done, static_cast<off_t>(at + done));
        });
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

namespace {

// Writes all of `bytes` at `fd`'s offset.
bool Written(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t put = Retrying([&] { return write(fd, bytes, length); });
        if (put <= 0) return false;
        bytes += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

bool CopyStart(const File& from, const File& to, std::uint64_t length) {
    static char buffer[1 << 16];  // off the stack: see files.hpp
    std::uint64_t at = 0;
    bool inKernel = true;
    while (at < length) {
        const std::uint64_t left = length - at;
        const std::size_t part = left < (1u << 30) ? static_cast<std::size_t>(left) : (1u << 30);
        std::int64_t copied = -1;
        if (inKernel) {
            copied = Retrying([&] { return kernel::CopyRange(Fd(from), static_cast<off_t>(at), Fd(to), part); });
            // Where the kernel cannot copy between these two, it is read and written.
            inKernel = copied >= 0 || !(errno == ENOSYS || errno == EXDEV || errno == EINVAL ||
                                        errno == EOPNOTSUPP || errno == EPERM || errno == EBADF);
            if (!inKernel) continue;
        } else {
            const std::int64_t got = ReadAt(from, at, buffer, part < sizeof buffer ? part : sizeof buffer);
            copied = got > 0 && Written(Fd(to), buffer, static_cast<std::size_t>(got)) ? got : -1;
        }
        if (copied <= 0) return false;  // an error, or `from` shorter than `length`
        at += static_cast<std::uint64_t>(copied);
    }
    return true;
}

namespace {

// A lock on the whole file: shared for reading, alone for writing.
bool SetTurnLock(int fd, short type) {
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    if (Retrying([&] { return fcntl(fd, F_SETLKW, &whole); }) == 0) return true;
    return errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP;
}

}  // namespace

bool TakeTurn(const File& file, Turn turn) { return SetTurnLock(Fd(file), turn == Turn::Writing ? F_WRLCK : F_RDLCK); }

void EndTurn(const File& file) { SetTurnLock(Fd(file), F_UNLCK); }

FileStamp Stamp(const File& file) {
    struct stat st {};
    if (fstat(Fd(file), &st) != 0) return FileStamp{};
    return StampOf(st);
}

}  // namespace files
}  // namespace platform
