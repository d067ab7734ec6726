// End to end on every system: the built executable on real files, checked by
// what it prints, how it exits and what it leaves on disk. The same cases run
// on Linux and, under Wine, on Windows; where the systems differ (letter
// case, the null device, line ends of the report) the case says so.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>
#include <thread>
#include <system_error>
#include <vector>

#include "support/cli.hpp"
#include "support/process.hpp"
#include "support/random_bytes.hpp"

namespace {

using arrgen_test::ExpectArrayOf;
using arrgen_test::Exists;
using arrgen_test::InputReport;
using arrgen_test::Line;
using arrgen_test::PathOf;
using arrgen_test::RandomBytes;
using arrgen_test::ReadFile;
using arrgen_test::Report;
using arrgen_test::RunArrgen;
using arrgen_test::RunOptions;
using arrgen_test::RunResult;
using arrgen_test::WriteFile;

const std::string kExe = ARRGEN_EXE;
// The usage text is preceded by a blank line, hence the line end in front.
const std::string kUsage = arrgen_test::kLineEnd + Line("Usage: ARRGEN [InFile] [OutFile] [Name]");

#ifdef _WIN32
const std::string kNullDevice = "NUL";
// An ordinary constant, so the Windows-only cases further down sit in a plain if and are compiled
// on both systems.
constexpr bool kWindows = true;
#else
const std::string kNullDevice = "/dev/null";
constexpr bool kWindows = false;
#endif

using Conversion = arrgen_test::CliTest;

// ---- the successful run ----------------------------------------------------

TEST_F(Conversion, ConvertsAndReportsExactlyThreeLines) {
    WriteFile(At("abc.bin"), "abc");
    const RunResult r = RunArrgen(kExe, {At("abc.bin"), At("abc.h"), "demo"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Report(At("abc.bin"), 3, At("abc.h")));
    EXPECT_EQ(r.err, "");
    // Spelled out byte by byte: the generated text ends its lines with "\r\n" on both systems,
    // unlike the report, whose line ends follow the system.
    EXPECT_EQ(ReadFile(At("abc.h")),
              "#define demo_SIZE 3\r\nunsigned char demo[] = {\r\n    0x61, 0x62, 0x63 };\r\n");
}

// Every byte value, "\r\n" and "\n" among them, goes through untranslated.
TEST_F(Conversion, ChunkBoundariesAndEveryByteValueGiveTheExactText) {
    // Sizes on both sides of the 8192-byte boundary, and one of 24581 bytes, which is three full
    // chunks and a remainder of 5.
    for (std::size_t size : {std::size_t{256}, std::size_t{8191}, std::size_t{8192}, std::size_t{8193},
                             std::size_t{3 * 8192 + 5}}) {
        std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
        // Random content alone might miss a value, so the first 256 bytes are overwritten with 0
        // to 255. At size 256 that replaces the whole content; the larger sizes stay random from
        // index 256 on.
        for (std::size_t i = 0; i < 256 && i < size; ++i) bytes[i] = static_cast<char>(i);
        WriteFile(At("in"), bytes);
        const RunResult r = RunArrgen(kExe, {At("in"), At("out.h"), "chunk"});
        EXPECT_EQ(r.status, 0) << size;
        EXPECT_EQ(r.out, Report(At("in"), static_cast<long long>(size), At("out.h")));
        ExpectArrayOf(At("out.h"), "chunk", bytes);
    }
}

TEST_F(Conversion, EmptyInputGivesAClosedArray) {
    WriteFile(At("empty"), "");
    const RunResult r = RunArrgen(kExe, {At("empty"), At("e.h"), "e"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Report(At("empty"), 0, At("e.h")));
    // C and C++ have no zero-length arrays, so one 0x00 fills the braces while the macro still
    // says 0. Users of the text must therefore take the length from the macro, not from sizeof.
    EXPECT_EQ(ReadFile(At("e.h")), "#define e_SIZE 0\r\nunsigned char e[] = {\r\n    0x00 };\r\n");
}

TEST_F(Conversion, ExistingOutputIsReplacedNotAppended) {
    WriteFile(At("in"), "x");
    // Far longer than the new text, so writing over it without cutting the file would leave a tail
    // of 'o' that the exact comparison catches.
    WriteFile(At("out.h"), std::string(100000, 'o'));
    const RunResult r = RunArrgen(kExe, {At("in"), At("out.h"), "x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(At("out.h")), "#define x_SIZE 1\r\nunsigned char x[] = {\r\n    0x78 };\r\n");
    // Nothing else is left beside it.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(PathOf(dir.path()))) {
        // u8string() returns std::string in C++17 but std::u8string from C++20 on, so this line
        // depends on the language standard in use.
        names.push_back(entry.path().filename().u8string());
    }
    // The two are in and out.h; a leftover temporary file would make three.
    EXPECT_EQ(names.size(), 2u);
}

TEST_F(Conversion, PercentSignsInPathsAndNameArePrintedUnchanged) {
    WriteFile(At("%s%n%x.bin"), "z");
    // If any of these strings were used as a printf format, %s and %n would fetch arguments that
    // do not exist. The array name is also copied as given, although %n%s is no C identifier.
    const RunResult r = RunArrgen(kExe, {At("%s%n%x.bin"), At("%d%n.h"), "%n%s"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Report(At("%s%n%x.bin"), 1, At("%d%n.h")));
    EXPECT_EQ(ReadFile(At("%d%n.h")), "#define %n%s_SIZE 1\r\nunsigned char %n%s[] = {\r\n    0x7A };\r\n");
}

TEST_F(Conversion, PathsInAnyScriptWorkAndArePrintedAsGiven) {
    // Written as UTF-8 escapes, so the names do not depend on the encoding the compiler assumes
    // for this source.
    const std::string in = At("\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.bin");  // "データ.bin"
    const std::string out = At("\xE2\x9C\x93.h");                            // "✓.h"
    // The content is the same check mark, three bytes in UTF-8, which gives the size 3 and the
    // values 0xE2, 0x9C, 0x93 below.
    WriteFile(in, "\xE2\x9C\x93");
    const RunResult r = RunArrgen(kExe, {in, out, "check"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, Report(in, 3, out));
    EXPECT_EQ(ReadFile(out), "#define check_SIZE 3\r\nunsigned char check[] = {\r\n    0xE2, 0x9C, 0x93 };\r\n");
}

// ---- the failures of the command line and the open -------------------------

TEST_F(Conversion, WrongArgumentCountPrintsUsageAndTouchesNoFile) {
    WriteFile(At("in"), "abc");
    // Zero, one, two and four arguments: the counts around the accepted three.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"in"},
        {"in", "out.h"},
        {"in", "out.h", "name", "extra"},
    };
    for (const auto& args : cases) {
        RunOptions options;
        // The arguments are relative names, so the run must start in the test's directory;
        // otherwise the check for out.h below would look in a place the run never used.
        options.cwd = dir.path();
        const RunResult r = RunArrgen(kExe, args, options);
        EXPECT_EQ(r.status, 1) << args.size() << " arguments";
        EXPECT_EQ(r.out, kUsage);
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(Exists(At("out.h")));
    }
}

TEST_F(Conversion, MissingInputLeavesAnExistingOutputUntouched) {
    WriteFile(At("out.h"), "precious");
    // The time is taken before the run because the content check alone would miss a file rewritten
    // with the same bytes.
    const auto before = std::filesystem::last_write_time(PathOf(At("out.h")));
    const RunResult r = RunArrgen(kExe, {At("missing"), At("out.h"), "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Line("Can't open source file: " + At("missing")));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(At("out.h")), "precious");
    EXPECT_TRUE(std::filesystem::last_write_time(PathOf(At("out.h"))) == before);
}

TEST_F(Conversion, OutputThatCannotBeOpenedIsReportedAfterTheInput) {
    WriteFile(At("in"), "abcd");
    std::filesystem::create_directory(PathOf(At("a_directory")));
    // In order: a missing parent directory, an existing directory, an empty name, and a missing
    // name with a trailing slash. For the empty name the message ends right after the colon and
    // space.
    for (const std::string& out : {At("no/such/dir/out.h"), At("a_directory"), std::string(), At("no_such_name/")}) {
        const RunResult r = RunArrgen(kExe, {At("in"), out, "x"});
        EXPECT_EQ(r.status, 1) << out;
        // The input's report comes first, which shows that the input was opened and measured
        // before the output was tried.
        EXPECT_EQ(r.out, InputReport(At("in"), 4) + Line("Can't open output file: " + out));
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Conversion, DirectoryAsInputIsRefused) {
    std::filesystem::create_directory(PathOf(At("d")));
    const RunResult r = RunArrgen(kExe, {At("d"), At("out.h"), "x"});
    EXPECT_EQ(r.status, 1);
    // POSIX open() accepts a directory for reading and the error comes at the first read, so a
    // successful open is not enough to tell a file from a directory. The message must still be the
    // one for opening.
    EXPECT_EQ(r.out, Line("Can't open source file: " + At("d")));
    EXPECT_FALSE(Exists(At("out.h")));
}

TEST_F(Conversion, NullDeviceAsInputAndAsOutput) {
    const RunResult in = RunArrgen(kExe, {kNullDevice, At("null.txt"), "n"});
    EXPECT_EQ(in.status, 0);
    // The null device reads as empty, so the result is the same as for an empty file.
    EXPECT_EQ(in.out, Report(kNullDevice, 0, At("null.txt")));
    EXPECT_EQ(ReadFile(At("null.txt")), "#define n_SIZE 0\r\nunsigned char n[] = {\r\n    0x00 };\r\n");

    WriteFile(At("in"), RandomBytes(100000, 14));
    const RunResult out = RunArrgen(kExe, {At("in"), kNullDevice, "n"});
    EXPECT_EQ(out.status, 0);
    // Nothing can be read back from the null device, so the status and the report are the whole
    // check here.
    EXPECT_EQ(out.out, Report(At("in"), 100000, kNullDevice));
}

// ---- the output must never be the input ------------------------------------

TEST_F(Conversion, OutputNamingTheInputIsRefusedAndTheInputKept) {
    const std::string bytes = RandomBytes(5000, 13);
    WriteFile(At("data.bin"), bytes);
    // A second name for the same file. No comparison of path strings can find this; the files'
    // identity has to be compared.
    std::filesystem::create_hard_link(PathOf(At("data.bin")), PathOf(At("hard.bin")));
    // The last component of the directory's path: "/tmp/ab12" gives "ab12", from which
    // "../ab12/data.bin" leads out of the directory and back in. The path must not end in a
    // separator, or this would be empty.
    const std::string leaf = dir.path().substr(dir.path().find_last_of("/\\") + 1);
    struct Case {
        std::string in;
        std::string out;
    };
    std::vector<Case> cases = {
        {"data.bin", "data.bin"},
        {"data.bin", "./data.bin"},
        {"./data.bin", "../" + leaf + "/data.bin"},
        {"data.bin", "hard.bin"},
        {"hard.bin", At("data.bin")},
    };
    if (kWindows) {
        // One file, however Windows spells its name.
        cases.push_back({"data.bin", "DATA.BIN"});
        cases.push_back({"Data.Bin", "data.bin"});
        cases.push_back({"data.bin", ".\\data.bin"});
        cases.push_back({"data.bin", "..\\" + leaf + "\\Data.bin"});
        cases.push_back({"data.bin", ".//data.bin"});
    }
    for (const Case& c : cases) {
        RunOptions options;
        // Most of the names are relative and resolve against this directory.
        options.cwd = dir.path();
        const RunResult r = RunArrgen(kExe, {c.in, c.out, "x"}, options);
        EXPECT_EQ(r.status, 1) << c.in << " -> " << c.out;
        EXPECT_EQ(r.out, InputReport(c.in, 5000) + Line("Output file is the source file: " + c.out));
        EXPECT_EQ(r.err, "");
        // An ASSERT, because the later cases need the input intact. Reading data.bin also covers
        // hard.bin, as both name the same content.
        ASSERT_TRUE(ReadFile(At("data.bin")) == bytes) << "input changed by " << c.in << " -> " << c.out;
    }
}

// ---- inputs too large for the 32-bit size ----------------------------------

TEST_F(Conversion, RegularFileOfTwoGibibytesOrMoreIsRefusedAtOnce) {
    WriteFile(At("out.h"), "precious");
    // 2147483648 is 2^31, one more than a signed 32-bit integer can hold; 3 << 30 is 3221225472.
    // The ULL suffix keeps that shift from overflowing int.
    for (unsigned long long size : {2147483648ULL, 3ULL << 30}) {
        const std::string in = At("sparse");
        // resize_file needs an existing file, so an empty one is made first.
        WriteFile(in, "");
        std::error_code error;
        // Extending the file writes no content, so a file system with sparse files needs hardly
        // any space for it. The error_code overload turns a refusal into a readable failure
        // instead of an exception.
        std::filesystem::resize_file(PathOf(in), size, error);
        ASSERT_FALSE(error) << error.message();
        const RunResult r = RunArrgen(kExe, {in, At("out.h"), "x"});
        EXPECT_EQ(r.status, 1) << size;
        // The refusal is the whole output: no input report precedes it, unlike the failures that
        // concern the output file.
        EXPECT_EQ(r.out, Line("Source file too large: " + in));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFile(At("out.h")), "precious");
    }
}

#ifndef _WIN32
// Times past 2038 do not fit a 32-bit time_t: a 32-bit build must still see
// such files as files.
TEST_F(Conversion, FilesDatedAfter2038AreConvertedAndReplaced) {
    WriteFile(At("in"), "future");
    WriteFile(At("out.h"), "precious");
    const struct timespec in2040[2] = {{2208988800, 0}, {2208988800, 0}};  // 2040-01-01
    for (const std::string& path : {At("in"), At("out.h")}) {
        // The times are set after both files are written, since writing would bring the
        // modification time back to the present.
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), in2040, 0), 0) << path;
    }
    const RunResult r = RunArrgen(kExe, {At("in"), At("out.h"), "f"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, Report(At("in"), 6, At("out.h")));
    ExpectArrayOf(At("out.h"), "f", "future");
}
#endif

// ---- OutFile the user may not write ----------------------------------------

#ifdef _WIN32
// A named pipe states no size: it is read to its end, into the read buffer
// when it fits and through a temporary file when it does not.
TEST_F(Conversion, NamedPipeIsReadToItsEnd) {
    // One size below the 8192-byte buffer, one that fills it exactly and one that needs the
    // temporary file.
    for (std::size_t size : {std::size_t{100}, std::size_t{8192}, std::size_t{100000}}) {
        const std::string bytes = RandomBytes(size, 15);
        // The size is part of the name, so every round has a pipe of its own.
        const std::string name = arrgen_test::PipeName(std::to_string(size).c_str());
        RunResult r;
        {
            // The pipe must exist for the whole run and is closed at the end of this block; r is
            // declared outside so that its result outlives the pipe.
            arrgen_test::PipeInput input(name, bytes, false);
            ASSERT_TRUE(input.Made());
            r = RunArrgen(kExe, {name, At("out.h"), "p"});
        }
        EXPECT_EQ(r.status, 0) << size;
        EXPECT_EQ(r.out, Report(name, static_cast<long long>(size), At("out.h")));
        ExpectArrayOf(At("out.h"), "p", bytes);
    }
}

// On POSIX systems root may write anything; their own tests run this as an
// ordinary user.
TEST_F(Conversion, ReadOnlyOutputIsRefusedAndKept) {
    WriteFile(At("in"), "ro");
    WriteFile(At("out.h"), "precious");
    // On Windows, taking away the write permission sets the file's read-only attribute.
    std::filesystem::permissions(PathOf(At("out.h")), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    const RunResult r = RunArrgen(kExe, {At("in"), At("out.h"), "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, InputReport(At("in"), 2) + Line("Can't open output file: " + At("out.h")));
    EXPECT_EQ(ReadFile(At("out.h")), "precious");
    // Windows refuses to delete a read-only file, so the permission is given back before the
    // directory is cleaned up. The checks above are EXPECTs, which carry on after a failure, so
    // this line is still reached.
    std::filesystem::permissions(PathOf(At("out.h")), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}
#endif

}  // namespace
