// Writes a file's bytes as C source text: a size macro and an unsigned char
// array whose initializer lists every byte as a two-digit hex item.
//
//   #define NAME_SIZE 13\r\n
//   unsigned char NAME[] = {\r\n
//       0x00, 0x01, ... twelve items a line ..., 0x0B, \r\n
//       0x0C };\r\n
//
// Every line ends in "\r\n" whatever the platform. The text does not depend on
// how the bytes are split across WriteBytes calls.
//
// The writer assembles its text in a bounded buffer of its own and hands it to
// the stream (or any TextSink) in blocks of about 64 KiB: whenever the buffer
// fills, and when the array closes. The stream needs no buffer of its own.
#ifndef ARRGEN_ARRAY_SOURCE_WRITER_HPP
#define ARRGEN_ARRAY_SOURCE_WRITER_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "text_sink.hpp"

class ArraySourceWriter {
public:
    ArraySourceWriter() = default;
    ArraySourceWriter(const ArraySourceWriter&) = delete;
    ArraySourceWriter& operator=(const ArraySourceWriter&) = delete;

    // Writes the size line and the opening of the declaration. `out` and
    // `name` are borrowed and must outlive the writer; `name` is copied into
    // the text verbatim. `totalSize` must not be negative. An empty input
    // (totalSize 0) is closed at once with a single 0x00 item, so that the
    // text is still a valid, non-empty C array; NAME_SIZE stays 0.
    void BeginArray(std::FILE* out, const char* name, std::int32_t totalSize);
    // The same, with the text handed to `out` block by block.
    void BeginArray(TextSink* out, const char* name, std::int32_t totalSize);

    // Writes one item for each byte, in order. Over all calls the bytes add up
    // to the total size; the item of the last byte closes the array. Bytes
    // past the total size are not written.
    void WriteBytes(const unsigned char* bytes, std::size_t length);

    // True once any write to the stream has failed (a full disk, a file-size
    // limit). The writer goes on regardless; the caller decides what to do.
    bool Failed() const { return failed_; }

    // Bytes handed to WriteBytes so far and written, up to the total size.
    std::int32_t BytesWritten() const { return written_; }

private:
    // The text goes out in blocks of exactly 64 KiB, so that every write
    // but the last starts and ends on a page of the file; lines are written
    // whole into the slack past a block and carried over to the next.
    static constexpr std::size_t kBlockSize = 64 * 1024;
    static constexpr std::size_t kSlack = 128;  // more than a line and an item's padding
    static constexpr std::size_t kBufferSize = kBlockSize + kSlack;

    void Put(const char* text, std::size_t length);
    template <std::size_t N>
    void PutText(const char (&text)[N]) { Put(text, N - 1); }
    void PutFinalItem(unsigned char byte);
    // Writes one full block and keeps what is past it; called only when too
    // little room is left for a line, that is, when a block is full.
    void FlushBlock();
    // Writes everything: after the array's last item.
    void FlushAll();
    std::size_t Room() const { return kBufferSize - used_; }

    // A stream as a TextSink.
    class StreamSink final : public TextSink {
    public:
        std::FILE* stream = nullptr;
        bool Take(const char* text, std::size_t length) override {
            return std::fwrite(text, 1, length, stream) == length;
        }
    };

    StreamSink stream_;
    TextSink* out_ = nullptr;
    std::int32_t total_ = 0;
    std::int32_t written_ = 0;
    std::int32_t items_ = 0;  // items written with a separator
    bool failed_ = false;
    std::size_t used_ = 0;
    char buffer_[kBufferSize];  // left uninitialised
};

#endif
