// End to end on Windows (under Wine in the cross build): OutFile on a
// desktop where other programs hold files for a moment (scanners, indexers,
// backup clients, a rival run), on volumes without file identities, with
// attributes, and named as an NTFS stream.
#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/cli.hpp"
#include "support/random_bytes.hpp"
#include "support/steer_windows.hpp"

namespace {

using arrgen_test::ExpectArrayOf;
using arrgen_test::InputReport;
using arrgen_test::Line;
using arrgen_test::RandomBytes;
using arrgen_test::ReadFile;
using arrgen_test::RunArrgen;
using arrgen_test::RunOptions;
using arrgen_test::RunResult;
using arrgen_test::TempDir;
using arrgen_test::Widen;
using arrgen_test::Child;
using arrgen_test::WriteFile;
using arrgen_test::PipeInput;
using arrgen_test::PipeName;

const std::string kExe = ARRGEN_EXE;
using arrgen_test::kPreviousText;

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(arrgen_test::PathOf(dir), error)) {
        names.push_back(entry.path().filename().u8string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Another program holds `path` open with `share` for `ms` milliseconds.
class Holder {
public:
    Holder(const std::string& path, DWORD share, int ms) {
        handle_ = CreateFileW(Widen(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
        thread_ = std::thread([this, ms] {
            Sleep(static_cast<DWORD>(ms));
            CloseHandle(handle_);
        });
    }
    ~Holder() { thread_.join(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    bool Holding() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::thread thread_;
};

using WindowsOutput = arrgen_test::CliTest;

TEST_F(WindowsOutput, OutFileHeldForAMomentIsReplacedOnceReleased) {
    WriteFile(At("in"), RandomBytes(50000, 21));
    struct Case {
        const char* label;
        DWORD share;
    };
    for (const Case c : {Case{"shared for reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE},
                         Case{"shared for reading", FILE_SHARE_READ}, Case{"not shared", 0}}) {
        WriteFile(At("out.h"), kPreviousText);
        RunResult r;
        {
            Holder holder(At("out.h"), c.share, 200);
            ASSERT_TRUE(holder.Holding()) << c.label;
            r = RunArrgen(kExe, {At("in"), At("out.h"), "x"});
        }
        EXPECT_EQ(r.status, 0) << c.label << ": " << r.out;
        ExpectArrayOf(At("out.h"), "x", ReadFile(At("in")));
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "out.h"})) << c.label;
    }
}

// What Windows keeps of a file that a rewrite or a replacement would change.
struct Held {
    bool known = false;
    DWORD volume = 0, indexHigh = 0, indexLow = 0, attributes = 0, links = 0;
    LONGLONG created = 0, written = 0, changed = 0;
    bool operator==(const Held& o) const {
        return known == o.known && volume == o.volume && indexHigh == o.indexHigh && indexLow == o.indexLow &&
               attributes == o.attributes && links == o.links && created == o.created && written == o.written &&
               changed == o.changed;
    }
};

// Sets `path`'s write and access times years back, so that a write shows
// in them however soon it comes.
void Backdate(const std::string& path) {
    const HANDLE h = CreateFileW(Widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    FILETIME past;
    past.dwLowDateTime = 0;
    past.dwHighDateTime = 0x01C00000;  // 1999
    EXPECT_TRUE(SetFileTime(h, nullptr, &past, &past)) << path;
    CloseHandle(h);
}

Held HeldOf(const std::string& path) {
    Held held;
    const HANDLE h = CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return held;
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (GetFileInformationByHandle(h, &info) && GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
        held = Held{true, info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, info.dwFileAttributes,
                    info.nNumberOfLinks, basic.CreationTime.QuadPart, basic.LastWriteTime.QuadPart,
                    basic.ChangeTime.QuadPart};
    }
    CloseHandle(h);
    return held;
}

// An OutFile that already holds the text, hidden as some projects keep
// generated files: the same file, times and attributes after the run, and
// nothing beside it; one that differs in its last byte gets the text.
TEST_F(WindowsOutput, OutFileThatHoldsTheTextIsLeftAsItWas) {
    WriteFile(At("in"), RandomBytes(300000, 29));
    ASSERT_EQ(RunArrgen(kExe, {At("in"), At("out.h"), "x"}).status, 0);
    const std::string text = ReadFile(At("out.h"));
    ASSERT_TRUE(SetFileAttributesW(Widen(At("out.h")).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    Backdate(At("out.h"));
    const Held before = HeldOf(At("out.h"));
    ASSERT_TRUE(before.known);
    const RunResult r = RunArrgen(kExe, {At("in"), At("out.h"), "x"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, arrgen_test::Report(At("in"), 300000, At("out.h")));
    EXPECT_TRUE(HeldOf(At("out.h")) == before) << "OutFile was touched";
    EXPECT_TRUE(ReadFile(At("out.h")) == text);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "out.h"}));

    std::string nearMiss = text;
    nearMiss.back() = 'x';
    SetFileAttributesW(Widen(At("out.h")).c_str(), FILE_ATTRIBUTE_NORMAL);  // a hidden file is not rewritten
    WriteFile(At("out.h"), nearMiss);
    EXPECT_EQ(RunArrgen(kExe, {At("in"), At("out.h"), "x"}).status, 0);
    EXPECT_TRUE(ReadFile(At("out.h")) == text) << "the last byte was not written";
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "out.h"}));
}

// Readers that editors, indexers and .NET's FileShare.Read give: an
// unchanged run only reads OutFile, so a reader that shares reading only (or
// reading and writing) neither holds it up nor fails it, and OutFile stays
// as it was. A write open would wait for such a reader and then fail.
TEST_F(WindowsOutput, UnchangedRunBesideAReaderSucceedsAndLeavesOutFileAsItWas) {
    WriteFile(At("in"), RandomBytes(70000, 41));
    ASSERT_EQ(RunArrgen(kExe, {At("in"), At("out.h"), "x"}).status, 0);
    const std::string text = ReadFile(At("out.h"));
    const Held before = HeldOf(At("out.h"));
    for (const DWORD share : {DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
        const HANDLE reader = CreateFileW(Widen(At("out.h")).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(reader, INVALID_HANDLE_VALUE);
        const RunResult r = RunArrgen(kExe, {At("in"), At("out.h"), "x"});
        CloseHandle(reader);
        EXPECT_EQ(r.status, 0) << "sharing " << share << ": " << r.out;
        EXPECT_EQ(r.out, arrgen_test::Report(At("in"), 70000, At("out.h")));
        EXPECT_TRUE(HeldOf(At("out.h")) == before) << "sharing " << share << ": OutFile was touched";
        EXPECT_TRUE(ReadFile(At("out.h")) == text);
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "out.h"}));
    }
}

// A named pipe as OutFile, served by one instance that reads each
// connection to its end: it is connected to once, by the open that writes
// the text, and receives all of it.
TEST_F(WindowsOutput, APipeAsOutFileIsConnectedToOnceAndGivenTheWholeText) {
    WriteFile(At("in"), RandomBytes(100000, 43));
    ASSERT_EQ(RunArrgen(kExe, {At("in"), At("ref.h"), "x"}).status, 0);
    const std::string text = ReadFile(At("ref.h"));
    const std::string name = PipeName("outfile");
    const HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536,
                                         65536, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    std::vector<std::string> received;
    std::atomic<bool> stop{false};
    std::thread server([&] {
        while (!stop) {
            if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) break;
            if (stop) break;
            std::string got;
            static char buffer[1 << 16];
            DWORD count = 0;
            while (::ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) got.append(buffer, count);
            received.push_back(got);
            DisconnectNamedPipe(pipe);
        }
    });
    const RunResult r = RunArrgen(kExe, {At("in"), name, "x"});
    stop = true;
    // Ends the server's wait for a next connection, where it waits.
    const HANDLE end = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    server.join();
    if (end != INVALID_HANDLE_VALUE) CloseHandle(end);
    CloseHandle(pipe);
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(received.size(), 1u) << "connections: " << received.size();
    EXPECT_TRUE(received[0] == text) << "received " << received[0].size() << " of " << text.size() << " bytes";
}

// A device name with no device behind it (a port the machine lacks, a
// printer never set up) is refused as any OutFile that cannot be opened,
// and nothing is made for it.
TEST_F(WindowsOutput, ADeviceThatIsNotThereIsRefusedAndNothingIsMade) {
    WriteFile(At("in"), "abc");
    RunOptions here;
    here.cwd = dir.path();
    for (const std::string& device : std::vector<std::string>{"COM9", "LPT1", "PRN", At("COM9")}) {
        const RunResult r = RunArrgen(kExe, {At("in"), device, "x"}, here);
        EXPECT_EQ(r.status, 1) << device << ": " << r.out;
        EXPECT_NE(r.out.find(Line("Can't open output file: " + device)), std::string::npos) << device << ": " << r.out;
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"in"}) << device;
    }
}

// The current user's SID, as SDDL writes it.
std::wstring UserSid() {
    HANDLE token = nullptr;
    alignas(TOKEN_USER) unsigned char user[512];
    DWORD length = 0;
    wchar_t* text = nullptr;
    std::wstring sid;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
        GetTokenInformation(token, TokenUser, user, sizeof user, &length) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &text)) {
        sid = text;
        LocalFree(text);
    }
    if (token != nullptr) CloseHandle(token);
    return sid;
}

// Where there was no OutFile when the run looked, a file that another
// program makes there meanwhile is replaced only where the text can take its
// access: one as any new file there is (a rival run's text), yes; one that
// only its owner may open, never: the run fails and leaves it as it is. The
// newcomer comes while the run writes its text; a run that ends first is
// tried again with a longer input.
TEST_F(WindowsOutput, AFileThatAppearsMidRunIsReplacedOnlyWithoutWideningItsAccess) {
    const std::wstring narrow = L"D:P(A;;FA;;;" + UserSid() + L")";
    struct Case {
        const char* label;
        const wchar_t* access;  // SDDL, or null for what the directory gives
        bool replaced;
    };
    for (const Case c : {Case{"as any new file", nullptr, true}, Case{"its owner's only", narrow.c_str(), false}}) {
        bool came = false;
        for (std::size_t size = 1 << 20; size <= (16u << 20) && !came; size *= 2) {
            DeleteFileW(Widen(At("out.h")).c_str());
            WriteFile(At("in"), RandomBytes(size, 47));
            RunResult r;
            std::atomic<bool> ended{false};
            std::thread run([&] {
                r = RunArrgen(kExe, {At("in"), At("out.h"), "x"});
                ended = true;
            });
            // The run has made its temporary: it has looked at OutFile.
            bool made = false;
            while (!made && !ended) {
                for (const std::string& name : Names(dir.path())) made = made || name.rfind(".out.h.", 0) == 0;
            }
            SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
            if (c.access != nullptr) {
                ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
                    c.access, SDDL_REVISION_1, &attributes.lpSecurityDescriptor, nullptr));
            }
            const HANDLE newcomer = made ? CreateFileW(Widen(At("out.h")).c_str(), GENERIC_WRITE, 0, &attributes,
                                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)
                                         : INVALID_HANDLE_VALUE;
            LocalFree(attributes.lpSecurityDescriptor);
            if (newcomer != INVALID_HANDLE_VALUE) {
                DWORD written = 0;
                ::WriteFile(newcomer, "newcomer", 8, &written, nullptr);
                CloseHandle(newcomer);
            }
            run.join();
            came = newcomer != INVALID_HANDLE_VALUE;
            if (!came) continue;  // the run was done first
            const std::string outFile = ReadFile(At("out.h"));
            if (c.replaced) {
                EXPECT_EQ(r.status, 0) << c.label << ": " << r.out;
                EXPECT_GT(outFile.size(), 5 * size) << c.label << ": the text did not take its place";
            } else {
                EXPECT_EQ(r.status, 255) << c.label << ": " << r.out;
                EXPECT_NE(r.out.find(Line("Can't write output file: " + At("out.h"))), std::string::npos) << r.out;
                EXPECT_TRUE(outFile == "newcomer") << c.label << ": OutFile holds " << outFile.size() << " bytes";
            }
            EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "out.h"})) << c.label;
        }
        EXPECT_TRUE(came) << c.label << ": every run ended before a file could come";
    }
}

TEST_F(WindowsOutput, OutFileHeldLongFailsCleanlyAndLeavesNothing) {
    WriteFile(At("in"), RandomBytes(50000, 22));
    struct Case {
        const char* label;
        DWORD share;
        int status;
        const char* message;
    };
    // Neither holder stops the run from opening OutFile to learn its
    // access; each stops the move, which is waited for and then fails.
    for (const Case c : {Case{"not shared", 0, 255, "Can't write output file: "},
                         Case{"shared but for deleting", FILE_SHARE_READ | FILE_SHARE_WRITE, 255,
                              "Can't write output file: "}}) {
        WriteFile(At("out.h"), kPreviousText);
        RunResult r;
        {
            Holder holder(At("out.h"), c.share, 5000);
            ASSERT_TRUE(holder.Holding()) << c.label;
            r = RunArrgen(kExe, {At("in"), At("out.h"), "x"});
        }
        EXPECT_EQ(r.status, c.status) << c.label;
        EXPECT_NE(r.out.find(Line(c.message + At("out.h"))), std::string::npos) << c.label << ": " << r.out;
        EXPECT_EQ(ReadFile(At("out.h")), kPreviousText) << c.label;
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "out.h"})) << c.label;
    }
}

TEST_F(WindowsOutput, EightRunsStartedAtOnceIntoOneOutFileAllSucceed) {
    std::vector<std::string> texts;
    for (int i = 0; i < 8; ++i) {
        WriteFile(At("in" + std::to_string(i)), RandomBytes(20000 + static_cast<std::size_t>(i), 30u + static_cast<unsigned>(i)));
        ASSERT_EQ(RunArrgen(kExe, {At("in" + std::to_string(i)), At("ref.h"), "blob"}).status, 0);
        texts.push_back(ReadFile(At("ref.h")));
    }
    DeleteFileW(Widen(At("ref.h")).c_str());
    for (int round = 0; round < 20; ++round) {
        std::vector<std::unique_ptr<Child>> runs;
        for (int i = 0; i < 8; ++i) {
            runs.push_back(std::make_unique<Child>(kExe, std::vector<std::string>{At("in" + std::to_string(i)), At("out.h"), "blob"}, true));
            ASSERT_TRUE(runs.back()->Started()) << "round " << round << ", run " << i;
        }
        for (auto& run : runs) run->Resume();
        int failed = 0;
        for (auto& run : runs) failed += run->Wait() != 0;
        EXPECT_EQ(failed, 0) << "round " << round;
        const std::string after = ReadFile(At("out.h"));
        EXPECT_TRUE(std::find(texts.begin(), texts.end(), after) != texts.end()) << "round " << round;
        EXPECT_EQ(Names(dir.path()).size(), 9u) << "round " << round;
    }
}

// A scanner or indexer: opens the temporary the moment it appears in `dir`
// (any name starting with `prefix`), with `share`, and holds it for `ms`.
class Watcher {
public:
    Watcher(const std::string& dir, const std::string& prefix, DWORD share, int ms)
        : thread_([this, dir, prefix, share, ms] {
              const std::wstring pattern = Widen(dir + "\\" + prefix + "*");
              const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
              while (!stop_ && std::chrono::steady_clock::now() < end) {
                  WIN32_FIND_DATAW found;
                  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
                  if (search != INVALID_HANDLE_VALUE) {
                      FindClose(search);
                      const HANDLE held = CreateFileW((Widen(dir + "\\") + found.cFileName).c_str(), GENERIC_READ,
                                                      share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                      if (held != INVALID_HANDLE_VALUE) {
                          caught_ = true;
                          Sleep(static_cast<DWORD>(ms));
                          CloseHandle(held);
                          return;
                      }
                      const DWORD error = GetLastError();
                      if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) refusal_ = error;
                  }
                  Sleep(0);
              }
          }) {}
    ~Watcher() { Stop(); }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;
    // Ends the watch; true when it held the temporary at some point.
    bool Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return caught_;
    }
    // Why an open of the temporary was refused (0: never): a sharing
    // violation, or Windows's access denied to a file marked for deletion.
    DWORD Refusal() const { return refusal_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> caught_{false};
    std::atomic<DWORD> refusal_{0};
    std::thread thread_;
};

TEST_F(WindowsOutput, TemporaryHeldByAnotherProgramNeitherStopsTheRunNorStays) {
    const std::string bytes = RandomBytes(8 << 20, 24);
    WriteFile(At("in"), bytes);
    struct Case {
        const char* label;
        DWORD share;
        int ms;
    };
    for (const Case c : {Case{"held 200 ms, shared for deleting", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 200},
                         Case{"held 5 s, shared for deleting", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 5000},
                         Case{"not shared for deleting", FILE_SHARE_READ | FILE_SHARE_WRITE, 200}}) {
        // The temporary lives only as long as the conversion; a busy machine
        // can keep the watcher from looking in that time: then it runs again.
        bool caught = false;
        DWORD refusal = 0;
        for (int attempt = 0; attempt < 5 && !caught && refusal == 0; ++attempt) {
            WriteFile(At("out.h"), kPreviousText);
            Watcher watcher(dir.path(), ".out.h.", c.share, c.ms);
            const RunResult r = RunArrgen(kExe, {At("in"), At("out.h"), "x"});
            caught = watcher.Stop();
            refusal = watcher.Refusal();
            EXPECT_EQ(r.status, 0) << c.label << ": " << r.out;
            ExpectArrayOf(At("out.h"), "x", bytes);
            EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "out.h"})) << c.label;
        }
        // A holder that shares deleting gets the file (Wine lets it open one
        // marked for deletion; Windows denies access to it); one that does not
        // is turned away, so it can never keep the move from happening.
        if (c.share & FILE_SHARE_DELETE) {
            EXPECT_TRUE(caught || refusal == ERROR_ACCESS_DENIED) << c.label << ": the watcher never saw the temporary";
        } else {
            EXPECT_FALSE(caught) << c.label;
            EXPECT_NE(refusal, 0u) << c.label << ": the watcher never saw the temporary";
        }
    }
}

// While another program holds OutFile without sharing deleting, the run
// waits with its temporary still marked for deletion: TerminateProcess at
// any moment of that wait leaves no temporary, and OutFile as it was.
TEST_F(WindowsOutput, TerminatedWhileOutFileIsHeldLeavesNothing) {
    WriteFile(At("in"), RandomBytes(30000, 26));
    for (const int ms : {50, 150, 300, 450, 600, 750, 900, 1050, 1200, 1350}) {
        WriteFile(At("out.h"), kPreviousText);
        {
            Holder holder(At("out.h"), FILE_SHARE_READ | FILE_SHARE_WRITE, 1800);
            ASSERT_TRUE(holder.Holding());
            Child run(kExe, {At("in"), At("out.h"), "x"}, false);
            ASSERT_TRUE(run.Started());
            Sleep(static_cast<DWORD>(ms));
            run.Terminate();
            run.Wait();
        }
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "out.h"})) << "after " << ms << " ms";
        EXPECT_EQ(ReadFile(At("out.h")), kPreviousText) << "after " << ms << " ms";
    }
}

// TMP and TEMP for the runs a test starts, put back afterwards.
class TemporaryDirectoryFor {
public:
    explicit TemporaryDirectoryFor(const std::string& dir) {
        for (const wchar_t* name : {L"TMP", L"TEMP"}) {
            wchar_t old[32768];
            const DWORD length = GetEnvironmentVariableW(name, old, 32768);
            saved_.push_back(length > 0 && length < 32768 ? std::wstring(old) : std::wstring());
            SetEnvironmentVariableW(name, Widen(dir).c_str());
        }
    }
    ~TemporaryDirectoryFor() {
        SetEnvironmentVariableW(L"TMP", saved_[0].empty() ? nullptr : saved_[0].c_str());
        SetEnvironmentVariableW(L"TEMP", saved_[1].empty() ? nullptr : saved_[1].c_str());
    }
    TemporaryDirectoryFor(const TemporaryDirectoryFor&) = delete;
    TemporaryDirectoryFor& operator=(const TemporaryDirectoryFor&) = delete;

private:
    std::vector<std::wstring> saved_;
};

// A pipe longer than the read buffer goes through a scratch file in %TEMP%:
// a run terminated while it reads leaves nothing there.
TEST_F(WindowsOutput, TerminatedWhileReadingAPipeLeavesNoScratchFile) {
    const std::string scratch = dir / "tmp";
    CreateDirectoryW(Widen(scratch).c_str(), nullptr);
    TemporaryDirectoryFor temporary(scratch);
    for (int round = 0; round < 3; ++round) {
        const std::string name = PipeName(("held" + std::to_string(round)).c_str());
        PipeInput input(name, RandomBytes(20000, 27), true);
        ASSERT_TRUE(input.Made());
        Child run(kExe, {name, At("out.h"), "x"}, false);
        ASSERT_TRUE(run.Started());
        // Until the scratch file is there, or long enough that it must be.
        for (int waited = 0; waited < 500 && Names(scratch).empty(); ++waited) Sleep(10);
        EXPECT_FALSE(Names(scratch).empty()) << "round " << round << ": no scratch file was made";
        run.Terminate();
        run.Wait();
        EXPECT_EQ(Names(scratch), std::vector<std::string>{}) << "round " << round;
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"tmp"}) << "round " << round;
    }
}

// TMP longer than MAX_PATH, which the system's own call passes over: the
// scratch file goes there all the same.
TEST_F(WindowsOutput, ATemporaryDirectoryLongerThanMaxPathServes) {
    std::string base = std::filesystem::absolute(arrgen_test::PathOf(dir.path())).u8string();
    std::replace(base.begin(), base.end(), '/', '\\');
    std::string deep = base;
    while (deep.size() < 300) {
        deep += "\\" + std::string(40, 't');
        CreateDirectoryW((L"\\\\?\\" + Widen(deep)).c_str(), nullptr);
    }
    TemporaryDirectoryFor temporary(deep);
    const std::string bytes = RandomBytes(20000, 28);
    const std::string name = PipeName("long-tmp");
    PipeInput input(name, bytes, false);
    ASSERT_TRUE(input.Made());
    Child run(kExe, {name, At("out.h"), "x"}, false);
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Wait(), 0);
    ExpectArrayOf(At("out.h"), "x", bytes);
}

// An OutFile that another program is deleting (Windows refuses to open it
// until it is gone) is waited for as a held one is, and made anew: never
// taken for a device and written into. The other program lets go at the
// run's second open of OutFile, once the run has looked at it: the file is
// gone by then, and the run looks again.
TEST_F(WindowsOutput, OutFileBeingDeletedIsWaitedForThenMade) {
    WriteFile(At("in"), "pending");
    WriteFile(At("out.h"), kPreviousText);
    HANDLE deleting = CreateFileW(Widen(At("out.h")).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(deleting, INVALID_HANDLE_VALUE);
    FILE_DISPOSITION_INFO mark{TRUE};
    ASSERT_TRUE(SetFileInformationByHandle(deleting, FileDispositionInfo, &mark, sizeof mark));
    const std::wstring outFile = L"out.h";
    int tries = 0;
    const arrgen_test::SteeredRun run = arrgen_test::RunSteered(
        kExe, {At("in"), At("out.h"), "x"}, 0, arrgen_test::Watched::FileSteps,
        [&](const arrgen_test::SteeredCall& call) {
            const bool atOutFile = call.kind == arrgen_test::SteeredCall::CreateFile && call.path.size() >= outFile.size() &&
                                   call.path.compare(call.path.size() - outFile.size(), outFile.size(), outFile) == 0;
            if (atOutFile && ++tries == 2 && deleting != INVALID_HANDLE_VALUE) {
                CloseHandle(deleting);
                deleting = INVALID_HANDLE_VALUE;
            }
        });
    if (deleting != INVALID_HANDLE_VALUE) CloseHandle(deleting);
    ASSERT_TRUE(run.started);
    std::string steps;
    for (const arrgen_test::SteeredCall& call : run.calls) {
        steps += call.kind == arrgen_test::SteeredCall::CreateFile ? " CreateFile " + std::filesystem::path(call.path).u8string()
                                                                   : " SetFileInformation " + std::to_string(call.infoClass);
    }
    EXPECT_GE(tries, 2) << "the run never tried OutFile again:" << steps;
    EXPECT_EQ(run.status, 0u) << steps;
    ExpectArrayOf(At("out.h"), "x", "pending");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "out.h"}));
}

// The arguments come from the wide command line, split as the C runtime
// splits it: blanks, quotes and backslashes before quotes, and characters of
// any script, reach the tool as they were given.
// The program's properties give its version, the project's, as Windows reads
// them: the numbers and the product's version text.
TEST(WindowsVersion, TheProgramsPropertiesGiveItsVersion) {
    const std::wstring exe = Widen(kExe);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource";
    std::vector<unsigned char> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), static_cast<unsigned>(ARRGEN_VERSION_MAJOR));
    EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), static_cast<unsigned>(ARRGEN_VERSION_MINOR));
    wchar_t* text = nullptr;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                               reinterpret_cast<void**>(&text), &length));
    EXPECT_EQ(std::wstring(text), Widen(ARRGEN_VERSION));
}

TEST_F(WindowsOutput, ArgumentsArriveAsGiven) {
    WriteFile(At("in"), "arg");
    for (const std::string& name : {std::string("with space"), std::string("quote\"inside"),
                                   std::string("back\\\\slash\\\"quote"), std::string("ends\\"),
                                   std::string("\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF\xE2\x9C\x93")}) {
        const RunResult r = RunArrgen(kExe, {At("in"), At("out.h"), name});
        EXPECT_EQ(r.status, 0) << name << ": " << r.out;
        EXPECT_EQ(ReadFile(At("out.h")).substr(0, 8 + name.size() + 7), "#define " + name + "_SIZE 3") << name;
    }
}

// ---- TerminateProcess at every call ----------------------------------------

bool NamesTemporary(const std::wstring& path) { return path.find(L".out.h.") != std::wstring::npos; }

// A run ended at the entry of its last call may leave its hidden temporary
// only at the two instants that remain by design: between its creation and
// its mark, where the system cannot create it marked (Wine), and between
// taking the mark off and the move.
bool MayLeaveTemporary(const std::vector<arrgen_test::SteeredCall>& calls) {
    using arrgen_test::SteeredCall;
    constexpr DWORD kRenameInfo = 3, kDispositionInfo = 4, kRenameInfoEx = 22;
    const SteeredCall& last = calls.back();
    if (last.kind != SteeredCall::SetFileInformation) return false;
    if (last.infoClass == kDispositionInfo && (last.firstWord & 0xFF) != 0) {
        return calls.size() >= 2 && calls[calls.size() - 2].kind == SteeredCall::CreateFile &&
               NamesTemporary(calls[calls.size() - 2].path);
    }
    if (last.infoClass != kRenameInfo && last.infoClass != kRenameInfoEx) return false;
    for (auto it = calls.rbegin() + 1; it != calls.rend(); ++it) {
        if (it->kind == SteeredCall::SetFileInformation && it->infoClass == kDispositionInfo) {
            return (it->firstWord & 0xFF) == 0;
        }
    }
    return false;
}

// The names in `dir` once a killed run's handles are gone: Wine removes a
// file marked for deletion a moment after the process has ended.
std::vector<std::string> NamesSettled(const std::string& dir, const std::vector<std::string>& expected) {
    std::vector<std::string> names = Names(dir);
    for (int waited = 0; waited < 50 && names != expected; ++waited) {
        Sleep(20);
        names = Names(dir);
    }
    return names;
}

// Ended at the entry of its writes, spread over the whole of a large text
// (the first two, each quarter, the last two), into an existing OutFile and
// a new one: OutFile is the old text or the complete new one, and no other
// file is left in its directory. At its first write it is the old.
TEST_F(WindowsOutput, TerminatedWhileWritingLeavesOutFileOldOrCompleteAndNothingElse) {
    WriteFile(At("in"), RandomBytes(2 << 20, 25));
    ASSERT_EQ(RunArrgen(kExe, {At("in"), At("ref.h"), "x"}).status, 0);
    const std::string complete = ReadFile(At("ref.h"));
    DeleteFileW(Widen(At("ref.h")).c_str());
    const std::vector<std::string> args{At("in"), At("out.h"), "x"};
    int points = 0, old = 0, writes = 0;
    for (const bool existing : {true, false}) {
        const std::string way = existing ? "replacing" : "new";
        const auto prepare = [&] {
            DeleteFileW(Widen(At("out.h")).c_str());
            if (existing) WriteFile(At("out.h"), kPreviousText);
        };
        prepare();
        const arrgen_test::SteeredRun whole = arrgen_test::RunSteered(kExe, args, 0, arrgen_test::Watched::Writes);
        ASSERT_TRUE(whole.started) << way;
        ASSERT_FALSE(whole.lost) << way << ": the run went silent under the debugger";
        EXPECT_EQ(ReadFile(At("out.h")), complete) << way;
        const int total = static_cast<int>(whole.calls.size());
        ASSERT_GT(total, 8) << way << ": the text is written in blocks";
        writes = total;
        for (const int stopAt : std::set<int>{1, 2, total / 4, total / 2, total * 3 / 4, total - 1, total}) {
            const std::string label = way + ", ended at write " + std::to_string(stopAt) + " of " + std::to_string(total);
            prepare();
            const arrgen_test::SteeredRun run = arrgen_test::RunSteered(kExe, args, stopAt, arrgen_test::Watched::Writes);
            ASSERT_TRUE(run.started) << label;
            ASSERT_FALSE(run.lost) << label << ": the run went silent under the debugger";
            EXPECT_TRUE(run.stopped) << label;
            ++points;
            const bool present = std::filesystem::exists(arrgen_test::PathOf(At("out.h")));
            const std::string after = present ? ReadFile(At("out.h")) : std::string();
            const bool asItWas = existing ? after == kPreviousText : !present;
            EXPECT_TRUE(asItWas || after == complete) << label << ": OutFile holds " << after.size() << " bytes";
            if (stopAt == 1) {
                EXPECT_TRUE(asItWas) << label;
            }
            old += asItWas ? 1 : 0;
            const std::vector<std::string> expected =
                present ? std::vector<std::string>{"in", "out.h"} : std::vector<std::string>{"in"};
            EXPECT_EQ(NamesSettled(dir.path(), expected), expected) << label;
        }
    }
    std::printf("ended at %d of its %d writes: %d left OutFile as it was, the others had the complete text\n", points,
                writes, old);
}

// Ended at the entry of each CreateFileW and SetFileInformationByHandle call
// in turn, that is, right after every step before it: OutFile is the old
// text or the complete new one, and nothing is left but at the two instants
// above (the hidden temporary then). Into an existing OutFile, a new one, one
// that another program holds for a moment, and from a pipe that goes through
// a scratch file in %TEMP%.
TEST_F(WindowsOutput, TerminatedAtEveryCallLeavesOutFileOldOrCompleteAndNothingElse) {
    const std::string bytes = RandomBytes(20000, 29);
    WriteFile(At("in"), bytes);
    ASSERT_EQ(RunArrgen(kExe, {At("in"), At("ref.h"), "x"}).status, 0);
    const std::string complete = ReadFile(At("ref.h"));
    DeleteFileW(Widen(At("ref.h")).c_str());
    const std::string scratch = dir / "tmp";
    CreateDirectoryW(Widen(scratch).c_str(), nullptr);
    TemporaryDirectoryFor temporary(scratch);
    struct Case {
        const char* label;
        bool existing;
        bool held;
        bool piped;
    };
    int points = 0, left = 0;
    for (const Case c : {Case{"replacing", true, false, false}, Case{"new", false, false, false},
                         Case{"held for a moment", true, true, false}, Case{"from a pipe", true, false, true}}) {
        const std::vector<std::string> withOut{"in", "out.h", "tmp"};
        const std::vector<std::string> without{"in", "tmp"};
        int total = 0;
        for (int stopAt = 0; stopAt == 0 || stopAt <= total + 1; ++stopAt) {
            const std::string label = std::string(c.label) + ", stopped at call " + std::to_string(stopAt);
            DeleteFileW(Widen(At("out.h")).c_str());
            if (c.existing) WriteFile(At("out.h"), kPreviousText);
            const std::string pipe = PipeName(("steered" + std::to_string(stopAt)).c_str());
            std::unique_ptr<PipeInput> input;
            if (c.piped) input = std::make_unique<PipeInput>(pipe, bytes, false);
            std::unique_ptr<Holder> holder;
            if (c.held) holder = std::make_unique<Holder>(At("out.h"), FILE_SHARE_READ | FILE_SHARE_WRITE, 300);
            const arrgen_test::SteeredRun run = arrgen_test::RunSteered(kExe, {c.piped ? pipe : At("in"), At("out.h"), "x"}, stopAt);
            holder.reset();
            input.reset();
            ASSERT_TRUE(run.started) << label;
            ASSERT_FALSE(run.lost) << label << ": the run went silent under the debugger";
            if (stopAt == 0) {
                total = static_cast<int>(run.calls.size());
                EXPECT_EQ(ReadFile(At("out.h")), complete) << label;
                continue;
            }
            ++points;
            const std::string after = ReadFile(At("out.h"));
            const bool present = std::filesystem::exists(arrgen_test::PathOf(At("out.h")));
            const bool old = c.existing ? after == kPreviousText : !present;
            EXPECT_TRUE(old || after == complete) << label << ": OutFile holds " << after.size() << " bytes";
            EXPECT_EQ(Names(scratch), std::vector<std::string>{}) << label << ": left in %TEMP%";
            const std::vector<std::string> expected = present ? withOut : without;
            std::vector<std::string> names = NamesSettled(dir.path(), expected);
            if (names != expected && run.stopped && MayLeaveTemporary(run.calls)) {
                for (const std::string& name : names) {
                    if (name.rfind(".out.h.", 0) != 0) continue;
                    const DWORD attributes = GetFileAttributesW(Widen(dir / name).c_str());
                    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u) << label << ": " << name << " not hidden";
                    SetFileAttributesW(Widen(dir / name).c_str(), FILE_ATTRIBUTE_NORMAL);
                    DeleteFileW(Widen(dir / name).c_str());
                    ++left;
                }
                names = Names(dir.path());
            }
            EXPECT_EQ(names, expected) << label;
        }
    }
    std::printf("stopped at %d calls: the temporary left at %d of them, each at an instant that remains\n", points, left);
}

// Wine reports volume serial 0 for a directory on tmpfs, as some network,
// virtual-machine and user-mode file systems do on Windows.
TEST(WindowsIdlessVolume, OutputNamingTheInputByAnySpellingIsRefused) {
    const std::string base = "Z:\\dev\\shm";
    DWORD serial = 1;
    if (!GetVolumeInformationW(L"Z:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0) ||
        GetFileAttributesW(Widen(base).c_str()) == INVALID_FILE_ATTRIBUTES) {
        GTEST_SKIP() << "no Z:\\dev\\shm here (Wine with /dev/shm)";
    }
    TempDir dir(base);
    ASSERT_FALSE(dir.path().empty());
    const HANDLE probe = CreateFileW(Widen(dir.path()).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool described = probe != INVALID_HANDLE_VALUE && GetFileInformationByHandle(probe, &info);
    if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
    if (!described || info.dwVolumeSerialNumber != 0) GTEST_SKIP() << "this volume gives file identities";

    const std::string bytes = RandomBytes(5000, 23);
    WriteFile(dir / "in.bin", bytes);
    RunOptions here;
    here.cwd = dir.path();
    for (const std::string& out : {std::string("in.bin"), std::string(".\\IN.BIN"), dir / "in.bin"}) {
        const RunResult r = RunArrgen(kExe, {"in.bin", out, "x"}, here);
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(r.out, InputReport("in.bin", 5000) + Line("Output file is the source file: " + out)) << out;
        ASSERT_TRUE(ReadFile(dir / "in.bin") == bytes) << "input changed through " << out;
    }
    // Another file on that volume is written as anywhere.
    EXPECT_EQ(RunArrgen(kExe, {"in.bin", "out.h", "x"}, here).status, 0);
    ExpectArrayOf(dir / "out.h", "x", bytes);
}

// A path of exactly `length` characters under `base` whose last part has
// `last` characters; its directories are made (with \\?\, as the test's own
// calls need for long ones).
std::string PathOfLength(const std::string& base, std::size_t length, std::size_t last) {
    std::string path = base;
    CreateDirectoryW((L"\\\\?\\" + Widen(path)).c_str(), nullptr);
    while (path.size() + 1 + last < length) {
        const std::size_t room = length - path.size() - 1 - last - 1;
        path += "\\" + std::string(room > 60 ? 50 : room, 'd');
        CreateDirectoryW((L"\\\\?\\" + Widen(path)).c_str(), nullptr);
    }
    return path + "\\" + std::string(last, 'f');
}

std::string ReadLong(const std::string& path) { return ReadFile("\\\\?\\" + path); }

// The names in a directory too deep for std::filesystem here.
std::vector<std::string> NamesLong(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((L"\\\\?\\" + Widen(dir) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(std::string(name.begin(), name.end()));  // ASCII here
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(WindowsOutput, PathsLongerThanMaxPathWorkWithAndWithoutThePrefix) {
    std::string base = std::filesystem::absolute(arrgen_test::PathOf(dir.path())).u8string();
    std::replace(base.begin(), base.end(), '/', '\\');  // \\?\ takes no other separator
    struct Case {
        const char* label;
        std::size_t length;
        bool prefixed;
    };
    for (const Case c : {Case{"255, the temporary name over MAX_PATH", 255, false},
                         Case{"300", 300, false}, Case{"300 with \\\\?\\", 300, true}}) {
        const std::string in = PathOfLength(base + "\\i" + std::to_string(c.length), c.length, 6);
        const std::string out = PathOfLength(base + "\\o" + std::to_string(c.length), c.length, 5);
        ASSERT_EQ(in.size(), c.length);
        ASSERT_EQ(out.size(), c.length);
        WriteFile("\\\\?\\" + in, "long");
        const std::string inArg = c.prefixed ? "\\\\?\\" + in : in;
        const std::string outArg = c.prefixed ? "\\\\?\\" + out : out;
        for (int round = 0; round < 2; ++round) {  // new, then replaced
            const RunResult r = RunArrgen(kExe, {inArg, outArg, "x"});
            EXPECT_EQ(r.status, 0) << c.label << ": " << r.out;
            EXPECT_EQ(r.out, arrgen_test::Report(inArg, 4, outArg)) << c.label;
            EXPECT_EQ(ReadLong(out), "#define x_SIZE 4\r\nunsigned char x[] = {\r\n    0x6C, 0x6F, 0x6E, 0x67 };\r\n")
                << c.label;
            EXPECT_EQ(NamesLong(out.substr(0, out.rfind('\\'))), std::vector<std::string>{"fffff"})
                << c.label;
        }
    }
}

TEST_F(WindowsOutput, HiddenAndArchiveAttributesAreKeptNewFilesAreNotHidden) {
    WriteFile(At("in"), "attributes");
    WriteFile(At("out.h"), kPreviousText);
    ASSERT_TRUE(SetFileAttributesW(Widen(At("out.h")).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(RunArrgen(kExe, {At("in"), At("out.h"), "x"}).status, 0);
    ExpectArrayOf(At("out.h"), "x", "attributes");
    const DWORD kept = GetFileAttributesW(Widen(At("out.h")).c_str());
    EXPECT_NE(kept & FILE_ATTRIBUTE_HIDDEN, 0u);

    EXPECT_EQ(RunArrgen(kExe, {At("in"), At("new.h"), "x"}).status, 0);
    EXPECT_EQ(GetFileAttributesW(Widen(At("new.h")).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// A device name is the device, however it is spelled: written in place, or
// refused where the device cannot be opened (CON without a console), and no
// file of that name is ever made or renamed over in the directory.
TEST_F(WindowsOutput, DeviceNamesAreWrittenThroughNeverReplaced) {
    WriteFile(At("in"), "device");
    RunOptions here;
    here.cwd = dir.path();
    struct Case {
        const char* out;
        bool opens;
    };
    for (const Case c : {Case{"NUL", true}, Case{"nul", true}, Case{"NUL.h", true}, Case{"CON", false},
                         Case{"con.h", false}}) {
        const RunResult r = RunArrgen(kExe, {"in", c.out, "x"}, here);
        if (c.opens) {
            EXPECT_EQ(r.status, 0) << c.out << ": " << r.out;
            EXPECT_EQ(r.out, arrgen_test::Report("in", 6, c.out)) << c.out;
        } else if (r.status != 0) {
            EXPECT_EQ(r.status, 1) << c.out;
            EXPECT_EQ(r.out, InputReport("in", 6) + Line(std::string("Can't open output file: ") + c.out)) << c.out;
        }
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"in"}) << c.out;
    }
}

TEST_F(WindowsOutput, StreamOfAFileIsRefusedAndTheFileNeitherMadeNorEmptied) {
    WriteFile(At("in"), "stream");
    const RunResult absent = RunArrgen(kExe, {At("in"), At("out.h") + ":stream", "x"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.out, InputReport(At("in"), 6) + Line("Can't open output file: " + At("out.h") + ":stream"));
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"in"});

    WriteFile(At("out.h"), kPreviousText);
    EXPECT_EQ(RunArrgen(kExe, {At("in"), At("out.h") + ":stream", "x"}).status, 1);
    EXPECT_EQ(ReadFile(At("out.h")), kPreviousText);
}

// The hidden temporary's name keeps at most 200 bytes of OutFile's name,
// cut between characters (a cut inside one leaves half a character, which
// the system turns into U+FFFD): a new OutFile and a replaced one alike.
TEST_F(WindowsOutput, ALongNameInAnyScriptGetsItsTemporaryBesideIt) {
    std::string name = "a";
    for (int i = 0; i < 110; ++i) name += "\xC3\xA9";  // é: byte 200 falls inside the 100th
    name += ".h";
    WriteFile(At("in"), "script");
    for (int round = 0; round < 2; ++round) {  // new, then replaced
        const RunResult r = RunArrgen(kExe, {At("in"), At(name), "x"});
        EXPECT_EQ(r.status, 0) << r.out;
        ExpectArrayOf(At(name), "x", "script");
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{name, "in"}));
    }
}

}  // namespace
