// arrgen InFile OutFile Name
//
// Converts InFile into C source text in OutFile: a NAME_SIZE macro and an
// unsigned char array NAME holding every byte. Reports on standard output;
// every failure is one line there and a non-zero exit status. OutFile is
// replaced only by a complete text: however a run ends, OutFile holds either
// what it held before or the whole new text.
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "array_source_writer.hpp"
#include "platform.hpp"

namespace {

constexpr std::size_t kChunkSize = 8192;
constexpr std::int64_t kMaxSize = INT32_MAX;  // the size is a signed 32-bit count
// A failed write ends the run with -1 as the 8-bit status a shell sees: 255,
// on every system.
constexpr int kWriteFailed = 255;

// The one read buffer of the run; every chunk goes through it.
unsigned char gReadBuffer[kChunkSize];

}  // namespace

// The program's name and version, for `strings` and `what` to find in it
// (the command line has no option to print it). A volatile object is never
// left out of the program. ARRGEN_VERSION is the build's project version.
const char* volatile gArrgenIdent = "@(#)arrgen " ARRGEN_VERSION;

namespace {

// The writer, with its 64 KiB buffer, beside it rather than on the stack:
// the calls that open and replace OutFile then run on the stack's first
// pages, and a small conversion has fewer fresh pages for the system to
// find for it.
ArraySourceWriter gWriter;

enum class Streamed { InBuffer, InScratch, TooLarge, ReadFailed, ScratchFailed };

// Reads a stream of unknown size (a pipe, a FIFO, a device) to its end. A
// stream that fits the read buffer stays there; a longer one goes on into an
// anonymous scratch file, read no further than one byte past the largest size
// the tool can convert.
Streamed ReadStream(std::FILE* in, std::FILE** scratch, std::int64_t* size) {
    std::size_t got = std::fread(gReadBuffer, 1, kChunkSize, in);
    const int next = got == kChunkSize ? std::fgetc(in) : EOF;
    if (std::ferror(in)) return Streamed::ReadFailed;
    if (next == EOF) {
        *size = static_cast<std::int64_t>(got);
        return Streamed::InBuffer;
    }

    std::FILE* copy = platform::OpenScratch();
    if (copy == nullptr) return Streamed::ScratchFailed;
    bool copied = std::fwrite(gReadBuffer, 1, got, copy) == got && std::fputc(next, copy) != EOF;
    std::int64_t total = static_cast<std::int64_t>(got) + 1;
    while (copied && total <= kMaxSize) {
        const std::int64_t wanted = kMaxSize + 1 - total;
        const std::size_t chunk = wanted < static_cast<std::int64_t>(kChunkSize)
                                      ? static_cast<std::size_t>(wanted)
                                      : kChunkSize;
        got = std::fread(gReadBuffer, 1, chunk, in);
        copied = got == 0 || std::fwrite(gReadBuffer, 1, got, copy) == got;
        total += static_cast<std::int64_t>(got);
        if (got < chunk) break;
    }
    Streamed result = Streamed::InScratch;
    if (total > kMaxSize) {
        result = Streamed::TooLarge;
    } else if (std::ferror(in)) {
        result = Streamed::ReadFailed;
    } else if (!copied || std::fflush(copy) != 0) {
        result = Streamed::ScratchFailed;
    }
    if (result != Streamed::InScratch) {
        std::fclose(copy);
        return result;
    }
    std::rewind(copy);
    *scratch = copy;
    *size = total;
    return result;
}

// Prints one report line; paths are always arguments, never the format.
int Fail(int status, const char* format, const char* path) {
    platform::Report(format, path);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    argv = platform::Arguments(argc, argv);
    platform::PrepareProcess();
    if (argc != 4) {
        platform::Report("\nUsage: ARRGEN [InFile] [OutFile] [Name]\n");
        return 1;
    }
    const char* const inPath = argv[1];
    const char* const outPath = argv[2];
    const char* const name = argv[3];

    platform::Input input;
    const platform::InputResult read = platform::OpenInput(inPath, &input);
    if (read == platform::InputResult::CannotOpen) return Fail(1, "Can't open source file: %s\n", inPath);
    if (read == platform::InputResult::CannotBuffer) return Fail(1, "Can't buffer source file: %s\n", inPath);

    // A stream is read to its end first: into the read buffer when it fits,
    // otherwise into a scratch file, which is then read like any file.
    std::FILE* source = input.stream;
    std::int64_t measured = input.size;
    bool preloaded = false;
    if (input.kind == platform::InputKind::Stream) {
        const Streamed streamed = ReadStream(input.stream, &source, &measured);
        if (streamed == Streamed::TooLarge) return Fail(1, "Source file too large: %s\n", inPath);
        if (streamed == Streamed::ReadFailed) return Fail(1, "Can't read source file: %s\n", inPath);
        if (streamed == Streamed::ScratchFailed) return Fail(1, "Can't buffer source file: %s\n", inPath);
        preloaded = streamed == Streamed::InBuffer;
    }
    if (measured > kMaxSize) return Fail(1, "Source file too large: %s\n", inPath);
    const std::int32_t size = static_cast<std::int32_t>(measured);

    platform::Report("Input File : %s\n", inPath);
    platform::Report("File Size  : %" PRId32 "\n", size);

    platform::Output out;
    const platform::OpenResult opened = platform::OpenOutput(outPath, input, &out);
    if (opened == platform::OpenResult::CannotOpen) {
        return Fail(1, "Can't open output file: %s\n", outPath);
    }
    if (opened == platform::OpenResult::IsInput) {
        return Fail(1, "Output file is the source file: %s\n", outPath);
    }
    platform::Report("Output File: %s\n", outPath);

    ArraySourceWriter& writer = gWriter;
    writer.BeginArray(out.text, name, size);

    std::int32_t left = size;
    while (left != 0 && !writer.Failed()) {
        const std::size_t chunk =
            left < static_cast<std::int32_t>(kChunkSize) ? static_cast<std::size_t>(left) : kChunkSize;
        if (!preloaded && std::fread(gReadBuffer, 1, chunk, source) != chunk) {
            platform::DiscardOutput(&out);
            return Fail(1, "Can't read source file: %s\n", inPath);
        }
        preloaded = false;
        left -= static_cast<std::int32_t>(chunk);
        writer.WriteBytes(gReadBuffer, chunk);
    }
    // A file that grew, or was rewritten, while it was read would otherwise
    // give a text that matches no version of it.
    const bool grew = input.kind == platform::InputKind::Sized && left == 0 &&
                      (std::fgetc(source) != EOF || std::ferror(source));
    if (grew || !platform::InputUnchanged(input)) {
        platform::DiscardOutput(&out);
        return Fail(1, "Can't read source file: %s\n", inPath);
    }
    if (source != input.stream) std::fclose(source);
    std::fclose(input.stream);

    if (writer.Failed() || !platform::CommitOutput(&out)) {
        platform::DiscardOutput(&out);
        return Fail(kWriteFailed, "Can't write output file: %s\n", outPath);
    }
    return 0;
}
