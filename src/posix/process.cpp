// POSIX side of the platform interface: what POSIX.1-2008 gives every
// system. What only one kernel has (anonymous files, ACLs, file flags, the
// names of the file times) is asked of kernel.hpp; signals are in
// signals.cpp, OutFile's file operations in outfile.cpp and its neighbours
// (output_place.hpp and open_file.hpp say which is which). This file: the
// process, the report, the input and the scratch stream.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "platform.hpp"
#include "posix/files.hpp"
#include "posix/kernel.hpp"
#include "posix/signals.hpp"

namespace platform {

using namespace posix;

// The arguments are the bytes given, UTF-8 where the caller's are.
char** Arguments(int, char** argv) { return argv; }

void PrepareProcess() {
    // A closed standard descriptor is opened on a placeholder that fails on
    // use: a directory in place of standard input (it reads as no file at
    // all), a sink that refuses every write in place of standard output and
    // error, so that no file the tool opens can become one of them. One call
    // tells which are closed.
    struct pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (poll(standard, 3, 0) > 0) {
        for (int fd = 0; fd <= 2; ++fd) {
            if ((standard[fd].revents & POLLNVAL) == 0) continue;
            // Each opens on the lowest free descriptor: fd itself, as it is
            // closed. A directory open for reading takes no byte either.
            int placeholder = fd == 0 ? -1 : kernel::OpenRefusingSink();
            if (placeholder < 0) placeholder = open("/", O_RDONLY | O_DIRECTORY);
            if (placeholder >= 0 && placeholder != fd) close(placeholder);
        }
    }
    IgnoreWriteSignals();
    // A buffer of the tool's own: the C library would ask the system about
    // the descriptor before choosing one.
    static char reportBuffer[BUFSIZ];
    std::setvbuf(stdout, reportBuffer, _IOLBF, sizeof reportBuffer);
}

void Report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

InputResult OpenInput(const char* path, Input* in) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return InputResult::CannotOpen;
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return InputResult::CannotOpen;
    }
    in->stream = StreamOnDescriptor(fd, "rb");
    if (in->stream == nullptr) {
        return errno == ENOMEM ? InputResult::CannotBuffer : InputResult::CannotOpen;
    }
    // Read straight into the tool's one read buffer, with no copy between.
    std::setvbuf(in->stream, nullptr, _IONBF, 0);
    in->id = IdOf(st);
    in->stamp = StampOf(st);
    // A regular file of stated size 0 may still have content (many files
    // under /proc do): it is read to its end like a pipe.
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        in->kind = InputKind::Sized;
        in->size = static_cast<std::int64_t>(st.st_size);
    }
    return InputResult::Opened;
}

bool InputUnchanged(const Input& in) {
    if (!in.stamp.regular) return true;
    struct stat st {};
    if (fstat(fileno(in.stream), &st) != 0) return false;
    const FileStamp now = StampOf(st);
    return now.size == in.stamp.size && now.modified == in.stamp.modified && now.changed == in.stamp.changed;
}

std::FILE* OpenScratch() {
    const int fd = OpenScratchFile();
    return fd >= 0 ? StreamOnDescriptor(fd, "w+b") : nullptr;
}

}  // namespace platform
