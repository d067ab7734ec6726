// Test support on Windows: runs arrgen.exe with CreateProcessW, standard
// input on NUL, standard output and error on pipes, arguments in UTF-8.
#ifndef ARRGEN_TESTS_PROCESS_WINDOWS_HPP
#define ARRGEN_TESTS_PROCESS_WINDOWS_HPP

#include "files.hpp"  // <windows.h>, lean and without min and max

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace arrgen_test {

struct RunResult {
    int status = -1;  // exit code; -1: never started, or ended by the test at its time limit
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string cwd;  // empty: the test's own
    DWORD timeLimitSeconds = 180;  // a run not ended by then is ended, and its result says so
};

inline std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], length);
    return wide;
}

// Quotes one argument so that the C runtime's parser gives it back as it was.
inline std::wstring Quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

inline void ReadAll(HANDLE pipe, std::string* sink) {
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) sink->append(buffer, got);
}

// The standard handles a run starts with.
struct StandardHandles {
    HANDLE in, out, err;
};

// Starts `exe` with `args` (UTF-8, quoted for the C runtime's parser).
inline bool Start(const std::string& exe, const std::vector<std::string>& args, StandardHandles handles, DWORD flags,
                  const std::string& cwd, PROCESS_INFORMATION* process) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = handles.in;
    startup.hStdOutput = handles.out;
    startup.hStdError = handles.err;
    std::wstring command = Quote(Widen(exe));
    for (const std::string& arg : args) command += L" " + Quote(Widen(arg));
    const std::wstring directory = Widen(cwd);
    // Wine now and then fails to start one of several processes started at
    // once (ERROR_INTERNAL_ERROR); another try starts it.
    for (int tries = 0; tries < 3; ++tries) {
        if (CreateProcessW(Widen(exe).c_str(), &command[0], nullptr, nullptr, TRUE, flags, nullptr,
                           directory.empty() ? nullptr : directory.c_str(), &startup, process)) {
            return true;
        }
        std::fprintf(stderr, "CreateProcessW failed with %lu\n", GetLastError());
    }
    return false;
}

inline RunResult RunArrgen(const std::string& exe, const std::vector<std::string>& args, const RunOptions& options = {}) {
    RunResult result;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0)) return result;
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE null = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                              nullptr);

    PROCESS_INFORMATION process{};
    const bool started = Start(exe, args, {null, outWrite, errWrite}, 0, options.cwd, &process);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    CloseHandle(null);
    if (started) {
        // A run still going at its limit has hung: it is ended, and its
        // result says so, so that the test fails with its name rather than
        // CI's job at its own time-out.
        std::thread errors(ReadAll, errRead, &result.err);
        std::thread output(ReadAll, outRead, &result.out);
        const bool ended = WaitForSingleObject(process.hProcess, options.timeLimitSeconds * 1000) == WAIT_OBJECT_0;
        if (!ended) {
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, INFINITE);
        }
        output.join();
        errors.join();
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result.status = ended ? static_cast<int>(code) : -1;
        if (!ended) result.err += "\n(the test ended this run: it had not ended within its time limit)\n";
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(outRead);
    CloseHandle(errRead);
    return result;
}

// A run that the test starts and then steers: started suspended (so that
// several begin at one moment), resumed, ended with TerminateProcess as an
// IDE, Task Manager or a CI time-out ends it. Its output goes to NUL.
class Child {
public:
    Child(const std::string& exe, const std::vector<std::string>& args, bool suspended) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  OPEN_EXISTING, 0, nullptr);
        started_ = Start(exe, args, {null, null, null}, suspended ? CREATE_SUSPENDED : 0, "", &process_);
        CloseHandle(null);
    }
    ~Child() {
        if (!started_) return;
        TerminateProcess(process_.hProcess, 1);
        WaitForSingleObject(process_.hProcess, INFINITE);
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return started_; }
    void Resume() { ResumeThread(process_.hThread); }
    void Terminate() { TerminateProcess(process_.hProcess, 1); }
    // The exit code, once the run has ended; -1 when it never started, or
    // had not ended within `limitSeconds` (it is ended then).
    int Wait(DWORD limitSeconds = 180) {
        if (!started_) return -1;
        if (WaitForSingleObject(process_.hProcess, limitSeconds * 1000) != WAIT_OBJECT_0) {
            TerminateProcess(process_.hProcess, 1);
            WaitForSingleObject(process_.hProcess, INFINITE);
            return -1;
        }
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return static_cast<int>(code);
    }

private:
    PROCESS_INFORMATION process_{};
    bool started_ = false;
};

// A named pipe that a run reads as InFile: `bytes` written once it opens,
// then held open while the PipeInput lives (`holdOpen`), or closed once read.
class PipeInput {
public:
    PipeInput(const std::string& name, const std::string& bytes, bool holdOpen) : name_(name) {
        pipe_ = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0,
                                 nullptr);
        thread_ = std::thread([this, bytes, holdOpen] {
            if (pipe_ == INVALID_HANDLE_VALUE) return;
            if (ConnectNamedPipe(pipe_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
                DWORD written = 0;
                for (std::size_t at = 0; at < bytes.size(); at += written) {
                    if (!::WriteFile(pipe_, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &written,
                                     nullptr)) {
                        break;
                    }
                }
                // Closing the pipe would drop what the run has not read yet;
                // the destructor's own open reads nothing.
                if (!close_) FlushFileBuffers(pipe_);
                while (holdOpen && !close_) Sleep(10);
            }
            CloseHandle(pipe_);
        });
    }
    ~PipeInput() {
        close_ = true;
        // A run that never opened the pipe: this open ends the wait.
        const HANDLE end = CreateFileA(name_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        thread_.join();
        if (end != INVALID_HANDLE_VALUE) CloseHandle(end);
    }
    PipeInput(const PipeInput&) = delete;
    PipeInput& operator=(const PipeInput&) = delete;
    bool Made() const { return pipe_ != INVALID_HANDLE_VALUE; }

private:
    std::string name_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::atomic<bool> close_{false};
    std::thread thread_;
};

inline std::string PipeName(const char* what) {
    return "\\\\.\\pipe\\arrgen-test-" + std::to_string(GetCurrentProcessId()) + "-" + what;
}

}  // namespace arrgen_test

#endif
