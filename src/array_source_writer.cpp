#include "array_source_writer.hpp"

#include <cinttypes>
#include <cstring>

namespace {

constexpr std::size_t kItemsPerLine = 12;
constexpr std::size_t kItemLength = 6;                                   // "0xHH, "
constexpr char kLineBreak[] = "\r\n    ";                                // line end, next indent
constexpr std::size_t kLineBreakLength = sizeof kLineBreak - 1;          // 6
constexpr std::size_t kLineLength = kItemsPerLine * kItemLength + kLineBreakLength;  // 78
constexpr char kFinalTail[] = " };\r\n";                                 // after the last "0xHH"
constexpr std::size_t kFinalLength = 4 + sizeof kFinalTail - 1;          // 9

// "0xHH, " for every byte value, each entry padded to 8 bytes so that an
// item is copied with one 8-byte move; the next item overwrites the padding.
// Every store is covered by a Room() check of a whole line (78 bytes) or of
// the final item (9 bytes), so the padding never runs past the buffer.
struct ItemTable {
    char entry[256][8];

    constexpr ItemTable() : entry{} {
        constexpr char digits[] = "0123456789ABCDEF";
        for (int value = 0; value < 256; ++value) {
            char* e = entry[value];
            e[0] = '0';
            e[1] = 'x';
            e[2] = digits[value >> 4];
            e[3] = digits[value & 15];
            e[4] = ',';
            e[5] = ' ';
            e[6] = ' ';
            e[7] = ' ';
        }
    }
};

constexpr ItemTable kItems{};

inline void PutItem(char* out, unsigned char byte) {
    std::memcpy(out, kItems.entry[byte], 8);
}

}  // namespace

void ArraySourceWriter::BeginArray(std::FILE* out, const char* name, std::int32_t totalSize) {
    stream_.stream = out;
    BeginArray(&stream_, name, totalSize);
}

void ArraySourceWriter::BeginArray(TextSink* out, const char* name, std::int32_t totalSize) {
    out_ = out;
    total_ = totalSize < 0 ? 0 : totalSize;
    written_ = 0;
    items_ = 0;
    failed_ = false;
    used_ = 0;

    // The name is copied as it is, never used as a format.
    char digits[16];
    const int digitCount = std::snprintf(digits, sizeof digits, "%" PRId32, total_);
    PutText("#define ");
    Put(name, std::strlen(name));
    PutText("_SIZE ");
    Put(digits, static_cast<std::size_t>(digitCount));
    PutText("\r\nunsigned char ");
    Put(name, std::strlen(name));
    PutText("[] = {\r\n    ");

    if (total_ == 0) {
        // An empty input still gets a complete array: one 0x00 item closes it.
        if (Room() < kFinalLength) FlushBlock();
        PutFinalItem(0);
        FlushAll();
    }
}

void ArraySourceWriter::WriteBytes(const unsigned char* bytes, std::size_t length) {
    if (written_ >= total_ || length == 0) return;

    const std::size_t remaining = static_cast<std::size_t>(total_ - written_);
    const std::size_t count = length < remaining ? length : remaining;
    const bool closes = count == remaining;
    const std::size_t separated = closes ? count - 1 : count;  // items followed by ", "
    std::size_t column = static_cast<std::size_t>(items_) % kItemsPerLine;
    std::size_t i = 0;

    while (i < separated) {
        if (Room() < kLineLength) FlushBlock();

        if (column == 0) {
            // Whole lines: twelve items and the break to the next line.
            while (separated - i >= kItemsPerLine && Room() >= kLineLength) {
                char* o = buffer_ + used_;
                const unsigned char* in = bytes + i;
                for (std::size_t k = 0; k < kItemsPerLine; ++k) PutItem(o + k * kItemLength, in[k]);
                std::memcpy(o + kItemsPerLine * kItemLength, kLineBreak, kLineBreakLength);
                used_ += kLineLength;
                i += kItemsPerLine;
            }
            // Buffer full with more to come, or too full for a partial line:
            // flush first.
            if (separated - i >= kItemsPerLine || Room() < kLineLength) continue;
        }

        // The rest of a line begun by an earlier call, or the last few items.
        while (i < separated) {
            PutItem(buffer_ + used_, bytes[i++]);
            used_ += kItemLength;
            if (++column == kItemsPerLine) {
                column = 0;
                std::memcpy(buffer_ + used_, kLineBreak, kLineBreakLength);
                used_ += kLineBreakLength;
                break;
            }
        }
    }

    items_ += static_cast<std::int32_t>(separated);
    written_ += static_cast<std::int32_t>(count);
    if (closes) {
        if (Room() < kFinalLength) FlushBlock();
        PutFinalItem(bytes[separated]);
        FlushAll();
    }
}

void ArraySourceWriter::Put(const char* text, std::size_t length) {
    while (length > 0) {
        if (Room() == 0) FlushBlock();
        const std::size_t n = length < Room() ? length : Room();
        std::memcpy(buffer_ + used_, text, n);
        used_ += n;
        text += n;
        length -= n;
    }
}

void ArraySourceWriter::PutFinalItem(unsigned char byte) {
    PutItem(buffer_ + used_, byte);
    std::memcpy(buffer_ + used_ + 4, kFinalTail, sizeof kFinalTail - 1);
    used_ += kFinalLength;
}

void ArraySourceWriter::FlushBlock() {
    static_assert(kSlack >= kLineLength + 8, "a line with its padding fits past a full block");
    // Room for less than a line means more than a block is buffered.
    if (!out_->Take(buffer_, kBlockSize)) failed_ = true;
    used_ -= kBlockSize;
    std::memmove(buffer_, buffer_ + kBlockSize, used_);
}

void ArraySourceWriter::FlushAll() {
    if (used_ == 0) return;
    if (!out_->Take(buffer_, used_)) failed_ = true;
    used_ = 0;
}
