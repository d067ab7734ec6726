// arrgen InFile OutFile Name
//
// Converts InFile into C source text in OutFile: a NAME_SIZE macro and an
// unsigned char array NAME holding every byte. Reports on standard output;
// every failure is one line there and a non-zero exit status, and a failed
// run leaves no half-written OutFile behind.
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "array_source_writer.hpp"
#include "platform.hpp"

namespace {

constexpr std::size_t kChunkSize = 8192;
constexpr std::int64_t kMaxSize = INT32_MAX;  // the size is a signed 32-bit count

// The one read buffer of the run; every chunk goes through it.
unsigned char gReadBuffer[kChunkSize];

enum class Spooled { Done, TooLarge, Failed };

// Reads a stream of unknown size (a pipe, a FIFO, a device) to its end into
// an anonymous temporary file, reading no further than one byte past the
// largest size the tool can convert.
Spooled SpoolToTemporary(std::FILE* in, std::FILE** spool, std::int64_t* size) {
    std::FILE* copy = std::tmpfile();
    if (copy == nullptr) return Spooled::Failed;
    std::int64_t total = 0;
    while (total <= kMaxSize) {
        const std::int64_t wanted = kMaxSize + 1 - total;
        const std::size_t chunk = wanted < static_cast<std::int64_t>(kChunkSize)
                                      ? static_cast<std::size_t>(wanted)
                                      : kChunkSize;
        const std::size_t got = std::fread(gReadBuffer, 1, chunk, in);
        if (got > 0 && std::fwrite(gReadBuffer, 1, got, copy) != got) break;
        total += static_cast<std::int64_t>(got);
        if (got < chunk) break;
    }
    if (total > kMaxSize) {
        std::fclose(copy);
        return Spooled::TooLarge;
    }
    if (std::ferror(in) || std::fflush(copy) != 0 || std::ferror(copy) || !std::feof(in)) {
        std::fclose(copy);
        return Spooled::Failed;
    }
    std::rewind(copy);
    *spool = copy;
    *size = total;
    return Spooled::Done;
}

// Prints one report line; paths are always arguments, never the format.
int Fail(int status, const char* format, const char* path) {
    std::printf(format, path);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::printf("\nUsage: ARRGEN [InFile] [OutFile] [Name]\n");
        return 1;
    }
    const char* const inPath = argv[1];
    const char* const outPath = argv[2];
    const char* const name = argv[3];

    std::FILE* in = std::fopen(inPath, "rb");
    if (in == nullptr) return Fail(1, "Can't open source file: %s\n", inPath);

    const platform::InputInfo input = platform::InspectInput(in);
    if (input.kind == platform::InputKind::Directory) {
        return Fail(1, "Can't open source file: %s\n", inPath);
    }
    std::int64_t measured = input.size;
    if (input.kind == platform::InputKind::Stream) {
        std::FILE* spool = nullptr;
        const Spooled spooled = SpoolToTemporary(in, &spool, &measured);
        if (spooled == Spooled::TooLarge) return Fail(1, "Source file too large: %s\n", inPath);
        if (spooled == Spooled::Failed) return Fail(1, "Can't read source file: %s\n", inPath);
        std::fclose(in);
        in = spool;
    }
    if (measured > kMaxSize) return Fail(1, "Source file too large: %s\n", inPath);
    const std::int32_t size = static_cast<std::int32_t>(measured);

    std::printf("Input File : %s\n", inPath);
    std::printf("File Size  : %" PRId32 "\n", size);

    platform::OutputFile out;
    const platform::OpenResult opened = platform::OpenOutput(outPath, input.id, &out);
    if (opened == platform::OpenResult::CannotOpen) {
        return Fail(1, "Can't open output file: %s\n", outPath);
    }
    if (opened == platform::OpenResult::IsInput) {
        return Fail(1, "Output file is the source file: %s\n", outPath);
    }
    std::printf("Output File: %s\n", outPath);

    ArraySourceWriter writer;
    writer.BeginArray(out.stream, name, size);

    std::int32_t left = size;
    while (left != 0 && !writer.Failed()) {
        const std::size_t chunk =
            left < static_cast<std::int32_t>(kChunkSize) ? static_cast<std::size_t>(left) : kChunkSize;
        if (std::fread(gReadBuffer, 1, chunk, in) != chunk) {
            platform::DiscardOutput(&out, outPath);
            return Fail(1, "Can't read source file: %s\n", inPath);
        }
        left -= static_cast<std::int32_t>(chunk);
        writer.WriteBytes(gReadBuffer, chunk);
    }
    // A file that grew while it was read would otherwise be cut short silently.
    if (left == 0 && (std::fgetc(in) != EOF || std::ferror(in))) {
        platform::DiscardOutput(&out, outPath);
        return Fail(1, "Can't read source file: %s\n", inPath);
    }
    std::fclose(in);

    if (writer.Failed() || !platform::CloseOutput(&out)) {
        platform::DiscardOutput(&out, outPath);
        return Fail(-1, "Can't write output file: %s\n", outPath);
    }
    return 0;
}
