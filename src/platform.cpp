#include "platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

FileId IdOf(const struct stat& st) {
    FileId id;
    id.known = true;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    return id;
}

bool Same(const FileId& a, const FileId& b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

}  // namespace

InputInfo InspectInput(std::FILE* in) {
    InputInfo info;
    struct stat st {};
    if (fstat(fileno(in), &st) != 0) return info;  // unknown: read it as a stream
    info.id = IdOf(st);
    if (S_ISDIR(st.st_mode)) {
        info.kind = InputKind::Directory;
    } else if (S_ISREG(st.st_mode) && st.st_size > 0) {
        info.kind = InputKind::Sized;
        info.size = static_cast<std::int64_t>(st.st_size);
    }
    // A regular file of stated size 0 may still have content (many files
    // under /proc do): it is read to its end like a pipe.
    return info;
}

OpenResult OpenOutput(const char* path, const FileId& input, OutputFile* out) {
    // Checked before opening too: opening a FIFO that is the input for
    // writing would wait for a reader forever.
    struct stat existing {};
    if (stat(path, &existing) == 0 && Same(IdOf(existing), input)) return OpenResult::IsInput;

    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return OpenResult::CannotOpen;

    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return OpenResult::CannotOpen;
    }
    if (Same(IdOf(st), input)) {
        close(fd);
        return OpenResult::IsInput;
    }
    const bool regular = S_ISREG(st.st_mode);
    if (regular && ftruncate(fd, 0) != 0) {
        close(fd);
        return OpenResult::CannotOpen;
    }
    std::FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        close(fd);
        return OpenResult::CannotOpen;
    }
    // The writer hands over its text in blocks of 64 KiB from a buffer of its
    // own; a stream buffer in between would only copy every byte once more.
    std::setvbuf(stream, nullptr, _IONBF, 0);

    out->stream = stream;
    out->regular = regular;
    out->id = IdOf(st);
    return OpenResult::Opened;
}

bool CloseOutput(OutputFile* out) {
    const bool flushed = std::fflush(out->stream) == 0 && !std::ferror(out->stream);
    if (!flushed) return false;  // left open: DiscardOutput empties it
    const bool closed = std::fclose(out->stream) == 0;
    out->stream = nullptr;
    return closed;
}

void DiscardOutput(OutputFile* out, const char* path) {
    if (out->stream != nullptr) {
        // Closing writes out what is still buffered, so empty the file after.
        const int fd = out->regular ? dup(fileno(out->stream)) : -1;
        std::fclose(out->stream);
        out->stream = nullptr;
        if (fd >= 0) {
            (void)ftruncate(fd, 0);
            close(fd);
        }
    }
    if (!out->regular) return;
    // Remove the name only when it still is the file written: never a
    // symbolic link's target by way of the link, never a file put there since.
    struct stat st {};
    if (lstat(path, &st) == 0 && Same(IdOf(st), out->id)) unlink(path);
}

}  // namespace platform
