// Test support on Windows: runs arrgen.exe under the test as its debugger,
// stopping it at the entry of chosen system calls, so that it can be ended
// with TerminateProcess at an exact point of its work: right after the calls
// before that one returned, as a kill from outside can land there.
#ifndef ARRGEN_TESTS_STEER_WINDOWS_HPP
#define ARRGEN_TESTS_STEER_WINDOWS_HPP

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "process_windows.hpp"

namespace arrgen_test {

// One call the run made (or was about to make, when it was stopped there).
struct SteeredCall {
    enum Kind { CreateFile, SetFileInformation, Write } kind = CreateFile;
    std::wstring path;             // CreateFile: the name
    DWORD infoClass = 0;           // SetFileInformation: FILE_INFO_BY_HANDLE_CLASS
    DWORD firstWord = 0;           // SetFileInformation: the first 4 bytes of its buffer
    DWORD bytes = 0;               // Write: how many bytes it writes
};

// The calls a steered run is stopped at: the steps of its files
// (CreateFileW, SetFileInformationByHandle), or its writes (WriteFile).
enum class Watched { FileSteps, Writes };

struct SteeredRun {
    bool started = false;
    bool stopped = false;  // ended by TerminateProcess at the entry of call `stopAt`
    bool lost = false;     // no word from the run for 10 s: ended and let go
    DWORD status = 0;      // its exit status, once it ended
    std::vector<SteeredCall> calls;
};

// Called at the entry of each watched call, the run held there: the test
// acts at that exact point (another program's step), then the call goes on.
using AtCall = std::function<void(const SteeredCall& call)>;

// Runs `exe` with `args` (standard handles on NUL) and, when `stopAt` > 0,
// ends it with TerminateProcess at the entry of its `stopAt`-th watched
// call, counted from 1; `atCall`, where given, meets every other one.
inline SteeredRun RunSteered(const std::string& exe, const std::vector<std::string>& args, int stopAt,
                             Watched watched = Watched::FileSteps, const AtCall& atCall = nullptr) {
    SteeredRun run;
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    // The system DLLs lie at the same address in every process of a session.
    const bool writes = watched == Watched::Writes;
    void* const targets[2] = {
        reinterpret_cast<void*>(GetProcAddress(kernel, writes ? "WriteFile" : "CreateFileW")),
        writes ? nullptr : reinterpret_cast<void*>(GetProcAddress(kernel, "SetFileInformationByHandle"))};
    const int watching = writes ? 1 : 2;
    unsigned char saved[2] = {};
    bool armed = false;

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
    PROCESS_INFORMATION process{};
    run.started = Start(exe, args, {null, null, null}, DEBUG_ONLY_THIS_PROCESS, "", &process);
    CloseHandle(null);
    if (!run.started) return run;

    std::vector<std::pair<DWORD, HANDLE>> threads;
    auto threadOf = [&threads](DWORD id) -> HANDLE {
        for (const auto& t : threads) {
            if (t.first == id) return t.second;
        }
        return nullptr;
    };
    auto arm = [&] {
        if (armed) return;
        for (int i = 0; i < watching; ++i) {
            unsigned char original = 0;
            SIZE_T got = 0;
            if (!ReadProcessMemory(process.hProcess, targets[i], &original, 1, &got) || got != 1) return;
            saved[i] = original;
        }
        const unsigned char trap = 0xCC;
        for (int i = 0; i < watching; ++i) {
            WriteProcessMemory(process.hProcess, targets[i], &trap, 1, nullptr);
            FlushInstructionCache(process.hProcess, targets[i], 1);
        }
        armed = true;
    };
    auto readWide = [&](ULONG_PTR at) {
        std::wstring text;
        wchar_t c = 0;
        SIZE_T got = 0;
        while (text.size() < 32768 &&
               ReadProcessMemory(process.hProcess, reinterpret_cast<void*>(at + text.size() * 2), &c, 2, &got) &&
               got == 2 && c != 0) {
            text.push_back(c);
        }
        return text;
    };

    int stepping = -1;  // the breakpoint to put back after a single step
    int count = 0;
    for (;;) {
        DEBUG_EVENT event{};
        if (!WaitForDebugEvent(&event, 10000)) {
            run.lost = true;
            TerminateProcess(process.hProcess, 1);
            DebugActiveProcessStop(process.dwProcessId);
            break;
        }
        DWORD status = DBG_CONTINUE;
        if (event.dwProcessId != process.dwProcessId) {
            // A process of a start that Wine reported as failed (Start tries
            // again): ended, never steered.
            if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
                if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
                TerminateProcess(event.u.CreateProcessInfo.hProcess, 1);
            } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && event.u.LoadDll.hFile != nullptr) {
                CloseHandle(event.u.LoadDll.hFile);
            } else if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
                       event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
                status = DBG_EXCEPTION_NOT_HANDLED;
            }
            ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
            continue;
        }
        if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
            threads.emplace_back(event.dwThreadId, event.u.CreateProcessInfo.hThread);
            if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
        } else if (event.dwDebugEventCode == CREATE_THREAD_DEBUG_EVENT) {
            threads.emplace_back(event.dwThreadId, event.u.CreateThread.hThread);
        } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
            if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
            arm();
        } else if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT) {
            const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
            const HANDLE thread = threadOf(event.dwThreadId);
            int hit = -1;
            for (int i = 0; i < watching; ++i) {
                if (armed && record.ExceptionAddress == targets[i]) hit = i;
            }
            if (record.ExceptionCode == EXCEPTION_BREAKPOINT && hit >= 0 && thread != nullptr) {
                CONTEXT context{};
                context.ContextFlags = CONTEXT_FULL;
                GetThreadContext(thread, &context);
                SteeredCall call;
                if (writes) {
                    call.kind = SteeredCall::Write;
                    call.bytes = static_cast<DWORD>(context.R8);
                } else if (hit == 0) {
                    call.kind = SteeredCall::CreateFile;
                    call.path = readWide(context.Rcx);
                } else {
                    call.kind = SteeredCall::SetFileInformation;
                    call.infoClass = static_cast<DWORD>(context.Rdx);
                    ReadProcessMemory(process.hProcess, reinterpret_cast<void*>(context.R8), &call.firstWord, 4, nullptr);
                }
                run.calls.push_back(call);
                if (++count != stopAt && atCall) atCall(call);
                if (count == stopAt) {
                    run.stopped = true;
                    TerminateProcess(process.hProcess, 1);
                } else {
                    // Run the call's first instruction as it was, then trap again.
                    WriteProcessMemory(process.hProcess, targets[hit], &saved[hit], 1, nullptr);
                    FlushInstructionCache(process.hProcess, targets[hit], 1);
                    context.Rip -= 1;
                    context.EFlags |= 0x100;
                    SetThreadContext(thread, &context);
                    stepping = hit;
                }
            } else if (record.ExceptionCode == EXCEPTION_SINGLE_STEP && stepping >= 0) {
                const unsigned char trap = 0xCC;
                WriteProcessMemory(process.hProcess, targets[stepping], &trap, 1, nullptr);
                FlushInstructionCache(process.hProcess, targets[stepping], 1);
                stepping = -1;
            } else if (record.ExceptionCode == EXCEPTION_BREAKPOINT) {
                arm();  // the loader's own breakpoint: every DLL is in now
            } else {
                status = DBG_EXCEPTION_NOT_HANDLED;
            }
        }
        const bool exited = event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
        if (exited) run.status = event.u.ExitProcess.dwExitCode;
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
        if (exited) break;
    }
    WaitForSingleObject(process.hProcess, run.lost ? 10000 : INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return run;
}

}  // namespace arrgen_test

#endif
