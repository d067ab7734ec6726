// Test support: the array text produced the plain way, one formatted call per
// item, as a yardstick for the tool's table-driven writer.
#ifndef ARRGEN_TESTS_REFERENCE_WRITER_HPP
#define ARRGEN_TESTS_REFERENCE_WRITER_HPP

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace arrgen_test {

// Prints bytes as a C array definition. BeginArray comes first and fixes the total; WriteBytes
// then takes the content in chunks of any length, since its counts carry over between calls. They
// are not reset, so each array needs a new object.
class ReferenceWriter {
public:
    void BeginArray(std::FILE* out, const char* name, std::int32_t totalSize) {
        out_ = out;
        total_ = totalSize;
        std::fprintf(out_, "#define %s_SIZE %" PRId32 "\r\n", name, totalSize);
        std::fprintf(out_, "unsigned char %s[] = {\r\n    ", name);
        // An empty array is closed here with one element; WriteBytes then prints nothing.
        if (total_ == 0) std::fprintf(out_, "0x00 };\r\n");
    }

    void WriteBytes(const unsigned char* bytes, std::size_t length) {
        for (std::size_t i = 0; i < length && written_ < total_; ++i) {
            if (written_ == total_ - 1) {
                std::fprintf(out_, "0x%02X };\r\n", static_cast<unsigned>(bytes[i]));
            } else {
                std::fprintf(out_, "0x%02X, ", static_cast<unsigned>(bytes[i]));
                // Of 13 bytes, the 12th breaks the row and the 13th closes the array; of 12, none
                // breaks.
                if (++items_ % 12 == 0) std::fprintf(out_, "\r\n    ");
            }
            ++written_;
        }
    }

private:
    std::FILE* out_ = nullptr;
    std::int32_t total_ = 0;
    std::int32_t written_ = 0;
    std::int32_t items_ = 0;
};

}  // namespace arrgen_test

#endif
