// Round trip through the real compilers: the text arrgen writes, included by
// a small C or C++ program, compiles cleanly under strict settings, and the
// program gives back exactly the input's bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <tuple>

#include "support/process.hpp"
#include "support/random_bytes.hpp"

namespace {

using arrgen_test::ReadFile;
using arrgen_test::RunArrgen;
using arrgen_test::TempDir;
using arrgen_test::WriteFile;

// One build variant. The label goes into the test's name, where googletest accepts letters, digits
// and underscores, so "c++98" is spelled "cxx98".
struct Compiler {
    const char* label;
    const char* command;
    const char* standard;
    const char* source;  // file name, so the compiler picks the language
};

// The tests address these rows by index, and the count comes from std::size below, so a new row is
// picked up without further edits.
const Compiler kCompilers[] = {
    {"c89", ARRGEN_C_COMPILER, "-std=c89", "main.c"},
    {"c99", ARRGEN_C_COMPILER, "-std=c99", "main.c"},
    {"c11", ARRGEN_C_COMPILER, "-std=c11", "main.c"},
    {"cxx98", ARRGEN_CXX_COMPILER, "-std=c++98", "main.cpp"},
    {"cxx11", ARRGEN_CXX_COMPILER, "-std=c++11", "main.cpp"},
    {"cxx17", ARRGEN_CXX_COMPILER, "-std=c++17", "main.cpp"},
    {"cxx20", ARRGEN_CXX_COMPILER, "-std=c++20", "main.cpp"},
};

// 769 is 3 * 256 + 1: three passes over 0 to 255, then a lone zero byte at index 768, so a lost
// final byte changes the result.
std::string EveryByteValue() {
    std::string bytes;
    for (int i = 0; i < 769; ++i) bytes.push_back(static_cast<char>(i % 256));
    return bytes;
}

struct Input {
    const char* label;
    std::string bytes;
};

const Input kInputs[] = {
    {"empty", ""},
    {"every_byte_value", EveryByteValue()},
    {"random_300k", arrgen_test::RandomBytes(300 * 1024, 2026)},
};

// Writes the embedded bytes to standard output and checks the array's size
// against the macro; valid C89 and C++98 alike.
const char kProgram[] =
    "#include <stdio.h>\n"
    "#include \"blob.h\"\n"
    "int main(void) {\n"
    "    size_t size = blob_SIZE;\n"
    "    if (sizeof blob != (size == 0 ? 1 : size)) return 2;\n"
    "    if (fwrite(blob, 1, size, stdout) != size) return 3;\n"
    "    return fflush(stdout) == 0 ? 0 : 4;\n"
    "}\n";

// The shell takes single-quoted text literally, spaces and dollar signs included. The argument
// must hold no single quote itself.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The tuple holds an index into kCompilers, then one into kInputs.
class RoundTrip : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(RoundTrip, CompilesStrictlyAndGivesBackTheBytes) {
    const Compiler& compiler = kCompilers[std::get<0>(GetParam())];
    const Input& input = kInputs[std::get<1>(GetParam())];
    TempDir dir;
    WriteFile(dir / "input.bin", input.bytes);
    // The file name blob.h and the array name blob must match what kProgram includes and uses.
    const auto converted = RunArrgen(ARRGEN_EXE, {dir / "input.bin", dir / "blob.h", "blob"});
    ASSERT_EQ(converted.status, 0) << converted.out;

    // Placed beside blob.h, so the quoted include finds it without an -I option.
    WriteFile(dir / compiler.source, kProgram);
    const std::string build = std::string(compiler.command) + " " + compiler.standard +
                              " -pedantic-errors -Wall -Wextra -Werror -o " + Quote(dir / "prog") + " " +
                              Quote(dir / compiler.source) + " > " + Quote(dir / "build.log") + " 2>&1";
    // -Werror turns a mere warning about the generated text into a failed build; the log is read
    // just for the failure message.
    ASSERT_EQ(std::system(build.c_str()), 0) << build << "\n" << ReadFile(dir / "build.log");

    const std::string run = Quote(dir / "prog") + " > " + Quote(dir / "output.bin");
    // A wait status comes back, not the plain exit code: on Linux, kProgram's return 2 shows as
    // 512.
    ASSERT_EQ(std::system(run.c_str()), 0) << run;
    // Compared inside EXPECT_TRUE so that a mismatch does not print 300 KiB of binary data.
    EXPECT_TRUE(ReadFile(dir / "output.bin") == input.bytes) << "bytes differ after the round trip";
}

INSTANTIATE_TEST_SUITE_P(
    Compilers, RoundTrip,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kCompilers))),
                       ::testing::Range(0, static_cast<int>(std::size(kInputs)))),
    [](const ::testing::TestParamInfo<std::tuple<int, int>>& param) {
        // Gives names such as c89_empty; they must be unique within the suite.
        return std::string(kCompilers[std::get<0>(param.param)].label) + "_" +
               kInputs[std::get<1>(param.param)].label;
    });

}  // namespace
