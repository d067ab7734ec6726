// Test support for the end-to-end tests: the report lines arrgen prints, a
// check of the text it wrote, and a fixture with a fresh directory.
#ifndef ARRGEN_TESTS_CLI_HPP
#define ARRGEN_TESTS_CLI_HPP

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "array_text.hpp"
#include "process.hpp"

namespace arrgen_test {

// The report is text on standard output: its lines end as the system's do.
#ifdef _WIN32
const std::string kLineEnd = "\r\n";
#else
const std::string kLineEnd = "\n";
#endif

inline std::string Line(const std::string& text) { return text + kLineEnd; }

// What OutFile holds before a run that must not change it.
inline const std::string kPreviousText = "/* the previous text */\n";

inline std::string InputReport(const std::string& in, long long size) {
    return Line("Input File : " + in) + Line("File Size  : " + std::to_string(size));
}

inline std::string Report(const std::string& in, long long size, const std::string& out) {
    return InputReport(in, size) + Line("Output File: " + out);
}

// The text in `path` is well formed and holds exactly `bytes`.
inline void ExpectArrayOf(const std::string& path, const std::string& name, const std::string& bytes) {
    ArrayText parsed;
    ASSERT_EQ(ParseArrayText(ReadFile(path), &parsed), "") << path;
    EXPECT_EQ(parsed.name, name);
    EXPECT_EQ(parsed.size, static_cast<long long>(bytes.size()));
    EXPECT_TRUE(std::string(parsed.bytes.begin(), parsed.bytes.end()) == bytes) << "bytes differ in " << path;
}

class CliTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string At(const std::string& name) const { return dir / name; }

#ifdef ARRGEN_EXE
    // The text a successful run writes for `in`, made by the tool itself in
    // a directory of its own: the test's may take no new file just then.
    std::string TextFor(const std::string& in, const std::string& name) {
        const TempDir scratch;
        const RunResult r = RunArrgen(ARRGEN_EXE, {in, scratch / "reference.h", name});
        EXPECT_EQ(r.status, 0);
        return ReadFile(scratch / "reference.h");
    }
#endif
};

}  // namespace arrgen_test

#endif
