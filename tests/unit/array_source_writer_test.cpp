/*
 * Compares the text an ArraySourceWriter produces with what its layout demands. Small inputs are
 * held against exact strings; generated ones are checked by a length formula, by parsing the text
 * back, or by comparing runs whose input was cut into different calls. Most tests go through
 * Write, which returns the finished text. The last two drive the writer themselves: BeginArray
 * fixes stream, name and total size, WriteBytes follows, and the state is queried afterwards.
 */
#include "array_source_writer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/array_text.hpp"
#include "support/random_bytes.hpp"
#include "support/memory_stream.hpp"

namespace {

using arrgen_test::RandomBytes;
using arrgen_test::MemoryStream;

// The split sizes may add up to less than the input, as {8191} does for 8193 bytes below; the
// whole text is expected all the same.
std::string Write(const std::string& name, const std::string& bytes, std::vector<std::size_t> splits = {}) {
    return arrgen_test::WriteSplit<ArraySourceWriter>(name.c_str(), bytes, splits.data(), splits.size());
}

std::string Range(int count) {
    std::string bytes;
    // The cast keeps the low eight bits, so 255 gives 0xFF and 256 starts again at 0x00.
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>(i));
    return bytes;
}

// The label becomes part of the test's name, so it must be unique and hold just letters, digits
// and underscores.
struct TextCase {
    const char* label;
    std::string name;
    std::string bytes;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would dump the struct's
// raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.label; }

class WriterText : public ::testing::TestWithParam<TextCase> {};

TEST_P(WriterText, MatchesTheFormatByteForByte) {
    const TextCase& c = GetParam();
    EXPECT_EQ(Write(c.name, c.bytes), c.expected);
}

// A full line that more bytes follow, hence the comma and blank before the line end. Twelve bytes
// exactly do not use it, since their line closes with " };".
const std::string kLine0to11 =
    "    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, \r\n";
const std::string kLine12to23 =
    "    0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, \r\n";

// Input with a NUL in it needs an explicit length, or the string would end there. Empty input
// still gets one 0x00 element while its SIZE stays 0, and a name with percent signs must come out
// literally, not act as a format.
INSTANTIATE_TEST_SUITE_P(
    Inputs, WriterText,
    ::testing::Values(
        TextCase{"abc", "demo", "abc",
                 "#define demo_SIZE 3\r\n"
                 "unsigned char demo[] = {\r\n"
                 "    0x61, 0x62, 0x63 };\r\n"},
        TextCase{"one_byte", "b", "\x7f",
                 "#define b_SIZE 1\r\nunsigned char b[] = {\r\n    0x7F };\r\n"},
        TextCase{"twelve_bytes_one_line", "t", Range(12),
                 "#define t_SIZE 12\r\nunsigned char t[] = {\r\n"
                 "    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B };\r\n"},
        TextCase{"thirteen_bytes", "t", Range(13),
                 "#define t_SIZE 13\r\nunsigned char t[] = {\r\n" + kLine0to11 + "    0x0C };\r\n"},
        TextCase{"twenty_five_bytes", "t", Range(25),
                 "#define t_SIZE 25\r\nunsigned char t[] = {\r\n" + kLine0to11 + kLine12to23 +
                     "    0x18 };\r\n"},
        TextCase{"twenty_four_bytes", "t", Range(24),
                 "#define t_SIZE 24\r\nunsigned char t[] = {\r\n" + kLine0to11 +
                     "    0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17 };\r\n"},
        TextCase{"extreme_values_upper_case", "v", std::string("\x00\xff\xab\x0f", 4),
                 "#define v_SIZE 4\r\nunsigned char v[] = {\r\n    0x00, 0xFF, 0xAB, 0x0F };\r\n"},
        TextCase{"empty_input_is_closed", "e", "",
                 "#define e_SIZE 0\r\nunsigned char e[] = {\r\n    0x00 };\r\n"},
        TextCase{"name_with_dash", "my-data", "a",
                 "#define my-data_SIZE 1\r\nunsigned char my-data[] = {\r\n    0x61 };\r\n"},
        TextCase{"name_with_blank", "a b", "a",
                 "#define a b_SIZE 1\r\nunsigned char a b[] = {\r\n    0x61 };\r\n"},
        TextCase{"name_with_percent", "%s%n%d", "a",
                 "#define %s%n%d_SIZE 1\r\nunsigned char %s%n%d[] = {\r\n    0x61 };\r\n"},
        TextCase{"empty_name", "", "a", "#define _SIZE 1\r\nunsigned char [] = {\r\n    0x61 };\r\n"}),
    [](const ::testing::TestParamInfo<TextCase>& param) { return std::string(param.param.label); });

// The length the layout implies, for every size: 51 + 2 * name + digits of s
// + 6 * (s - 1) + 6 * ((s - 1) / 12), and the text reads back to the input.
TEST(WriterLayout, LengthAndContentForEverySmallSize) {
    const std::string name = "blob";
    for (int s = 1; s <= 300; ++s) {
        const std::string bytes = RandomBytes(static_cast<std::size_t>(s), static_cast<unsigned>(s));
        const std::string text = Write(name, bytes);
        // The 51 covers the fixed text, the first byte and the closing. A further byte adds 6
        // characters (comma, blank, 0xNN), and a further line adds 6 (CR, LF, four blanks). For 13
        // bytes: 51 + 8 + 2 + 72 + 6 = 139.
        const std::size_t expected = 51 + 2 * name.size() + std::to_string(s).size() +
                                     6 * static_cast<std::size_t>(s - 1) + 6 * static_cast<std::size_t>((s - 1) / 12);
        ASSERT_EQ(text.size(), expected) << "size " << s;
        arrgen_test::ArrayText parsed;
        ASSERT_EQ(arrgen_test::ParseArrayText(text, &parsed), "") << "size " << s;
        ASSERT_EQ(parsed.size, s);
        ASSERT_EQ(std::string(parsed.bytes.begin(), parsed.bytes.end()), bytes) << "size " << s;
    }
}

// As 256 is not a multiple of 12, the second pass puts each value four columns further along: 0x00
// stands first in its line, then fifth.
TEST(WriterLayout, EveryByteValueReadsBack) {
    const std::string bytes = Range(256) + Range(256);  // chars wrap: 0..255 twice
    arrgen_test::ArrayText parsed;
    ASSERT_EQ(arrgen_test::ParseArrayText(Write("all", bytes), &parsed), "");
    EXPECT_EQ(std::string(parsed.bytes.begin(), parsed.bytes.end()), bytes);
}

// However the bytes are split into calls, the text is the same.
TEST(WriterSplits, TextDoesNotDependOnTheSplit) {
    const std::string bytes = RandomBytes(8193, 7);
    const std::string whole = Write("s", bytes);
    // These cuts fall before, on and after line ends: 11, 1, 12, 13 stop after bytes 11, 12, 24
    // and 37. Leading zeros try empty calls before the first byte.
    const std::vector<std::vector<std::size_t>> splits = {
        {8192, 1},
        {1, 8192},
        {0, 0, 8193},
        {11, 1, 12, 13, 5000},
        {6, 6, 6, 6, 6, 6, 6, 6},
        {4096, 4096},
        {8191},
        std::vector<std::size_t>(8193, 1),
    };
    for (const auto& split : splits) {
        EXPECT_EQ(Write("s", bytes, split), whole) << "first call of " << split.front() << " bytes";
    }
    // The fixed seed gives the same splits in each run, so a failing round can be repeated.
    std::mt19937 random(42);
    for (int round = 0; round < 50; ++round) {
        std::vector<std::size_t> split;
        for (std::size_t sum = 0; sum < bytes.size();) {
            // Zero is a possible size, so empty calls can also come midway; the last size may
            // carry the sum past the input's end.
            split.push_back(random() % 200);
            sum += split.back();
        }
        ASSERT_EQ(Write("s", bytes, split), whole) << "random split " << round;
    }
}

// Larger than the writer's own buffer, so its flushes fall inside lines.
TEST(WriterSplits, LargeInputAcrossBufferFlushes) {
    const std::string bytes = RandomBytes(300000, 3);
    const std::string whole = Write("big", bytes);
    EXPECT_EQ(Write("big", bytes, {8192, 8192, 8192, 1, 100000}), whole);
    // Equal texts could share one mistake, so the text is also parsed back to the input.
    arrgen_test::ArrayText parsed;
    ASSERT_EQ(arrgen_test::ParseArrayText(whole, &parsed), "");
    EXPECT_EQ(std::string(parsed.bytes.begin(), parsed.bytes.end()), bytes);
}

// A name longer than the writer's buffer (the command line allows 128 KiB).
TEST(WriterLimits, VeryLongNameIsCopiedWhole) {
    const std::string name(100000, 'n');
    EXPECT_EQ(Write(name, "\x01\x02"),
              "#define " + name + "_SIZE 2\r\nunsigned char " + name + "[] = {\r\n    0x01, 0x02 };\r\n");
    // The name is copied in both places even when there are no bytes to write.
    EXPECT_EQ(Write(name, ""), "#define " + name + "_SIZE 0\r\nunsigned char " + name + "[] = {\r\n    0x00 };\r\n");
}

// The size given to BeginArray is a cap: of eight bytes offered, two are taken. The surplus is
// dropped without counting as a failure, and the text is complete without a closing call.
TEST(WriterLimits, BytesPastTheTotalSizeAreNotWritten) {
    MemoryStream stream;
    ArraySourceWriter writer;
    writer.BeginArray(stream.get(), "x", 2);
    const unsigned char bytes[] = {1, 2, 3, 4};
    writer.WriteBytes(bytes, 4);
    writer.WriteBytes(bytes, 4);
    EXPECT_EQ(stream.Text(), "#define x_SIZE 2\r\nunsigned char x[] = {\r\n    0x01, 0x02 };\r\n");
    // Counts input bytes taken, not characters of text.
    EXPECT_EQ(writer.BytesWritten(), 2);
    EXPECT_FALSE(writer.Failed());
}

TEST(WriterFailures, AFailingStreamIsReported) {
#ifdef _WIN32
    GTEST_SKIP() << "no /dev/full on Windows";
#else
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    ArraySourceWriter writer;
    // The device opens normally but refuses writes for lack of space. Stdio may hold a short text
    // in its buffer and hide that; 100000 bytes make about 650000 characters, enough to force real
    // writes before Failed is asked.
    writer.BeginArray(full, "x", 100000);
    const std::string bytes = RandomBytes(100000, 1);
    writer.WriteBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EXPECT_TRUE(writer.Failed());
    std::fclose(full);
#endif
}

}  // namespace
