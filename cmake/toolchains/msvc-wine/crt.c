/* The static part of a C runtime for programs built in MSVC mode (clang-cl,
   lld-link) against Wine's headers and import libraries: what Microsoft's
   libcmt.lib and msvcrt.lib link into every program besides the DLL's
   imports. Wine's own import library of ucrtbase carries MinGW's start-up
   instead, which runs no C++ initializer; the toolchain file builds this
   file in its place, under the names the compiler asks the linker for
   (libcmt, libcmtd, msvcrt, msvcrtd).

   Console programs only: main(argc, argv, envp), the C and C++ initializers
   in .CRT$XI and .CRT$XC, atexit through the DLL's table, the stack cookie,
   _fltused, and type_info's table for the classes with virtual functions. Built with /GS- /Zl: it defines the cookie, and names no
   library. */
#include <stdint.h>

/* Declared here rather than through stdlib.h and windows.h, which declare
   atexit as the DLL's: this file defines it. */
typedef void(__cdecl* _PVFV)(void);
typedef int(__cdecl* _PIFV)(void);
__declspec(dllimport) int __cdecl _configure_narrow_argv(int mode);
__declspec(dllimport) int __cdecl _initialize_narrow_environment(void);
__declspec(dllimport) char** __cdecl _get_initial_narrow_environment(void);
__declspec(dllimport) void __cdecl _set_app_type(int type);
__declspec(dllimport) int __cdecl _initterm_e(_PIFV* first, _PIFV* last);
__declspec(dllimport) void __cdecl _initterm(_PVFV* first, _PVFV* last);
__declspec(dllimport) int __cdecl _crt_atexit(_PVFV function);
__declspec(dllimport) int* __cdecl __p___argc(void);
__declspec(dllimport) char*** __cdecl __p___argv(void);
__declspec(dllimport) __declspec(noreturn) void __cdecl exit(int status);
__declspec(dllimport) __declspec(noreturn) void __cdecl _exit(int status);
__declspec(dllimport) int __stdcall QueryPerformanceCounter(long long* counter);
__declspec(dllimport) void __stdcall GetSystemTimeAsFileTime(unsigned long long* now);
__declspec(dllimport) unsigned long __stdcall GetCurrentProcessId(void);
__declspec(dllimport) unsigned long __stdcall GetCurrentThreadId(void);
void __fastfail(unsigned int code);
#pragma comment(lib, "ucrtbase")
#pragma comment(lib, "kernel32")
#define CRT_ARGV_UNEXPANDED 1
#define CRT_CONSOLE_APP 1

int __cdecl main(int argc, char** argv, char** envp);

/* The initializer tables: the linker sorts the .CRT$X? sections by name, so
   each table lies between its A and Z entries. The compiler puts C++ dynamic
   initializers in .CRT$XCU. */
#pragma section(".CRT$XIA", long, read)
#pragma section(".CRT$XIZ", long, read)
#pragma section(".CRT$XCA", long, read)
#pragma section(".CRT$XCZ", long, read)
__declspec(allocate(".CRT$XIA")) _PIFV __xi_a[] = {0};
__declspec(allocate(".CRT$XIZ")) _PIFV __xi_z[] = {0};
__declspec(allocate(".CRT$XCA")) _PVFV __xc_a[] = {0};
__declspec(allocate(".CRT$XCZ")) _PVFV __xc_z[] = {0};
#pragma comment(linker, "/merge:.CRT=.rdata")

/* Referenced by any object that uses floating point. */
int _fltused = 0x9875;

/* The table of type_info's virtual functions, which the run-time type
   descriptor of every class with virtual functions points to (vcruntime's
   type_info::`vftable'). Nothing here asks a type for its name or casts by
   type, so no entry is ever called. */
const void* const arrgen_type_info_vftable[2] __asm__("??_7type_info@@6B@") = {0, 0};

/* The stack cookie that /GS checks; its initial value is the one every
   MSVC program starts with, replaced before main by one of this process. */
uintptr_t __security_cookie = 0x00002B992DDFA232ull;
uintptr_t __security_cookie_complement = ~0x00002B992DDFA232ull;

void __cdecl __security_init_cookie(void) {
    long long counter = 0;
    unsigned long long now = 0;
    uintptr_t cookie;
    QueryPerformanceCounter(&counter);
    GetSystemTimeAsFileTime(&now);
    cookie = (uintptr_t)counter ^ (uintptr_t)now;
    cookie ^= (uintptr_t)GetCurrentProcessId() << 32;
    cookie ^= (uintptr_t)GetCurrentThreadId();
    cookie ^= (uintptr_t)&cookie;
    cookie &= 0x0000FFFFFFFFFFFFull;  /* as MSVC's: the top bytes zero */
    if (cookie == 0x00002B992DDFA232ull || cookie == 0) cookie = 0x00002B992DDFA233ull;
    __security_cookie = cookie;
    __security_cookie_complement = ~cookie;
}

void __cdecl __security_check_cookie(uintptr_t cookie) {
    if (cookie != __security_cookie) __fastfail(2); /* FAST_FAIL_STACK_COOKIE_CHECK_FAILURE */
}

/* Run at exit, in reverse order, by the DLL: C++ static destructors too. */
int __cdecl atexit(_PVFV function) {
    return _crt_atexit(function);
}

int mainCRTStartup(void) {
    int status;
    __security_init_cookie();
    _set_app_type(CRT_CONSOLE_APP);
    if (_configure_narrow_argv(CRT_ARGV_UNEXPANDED) != 0) _exit(255);
    if (_initialize_narrow_environment() != 0) _exit(255);
    if (_initterm_e(__xi_a, __xi_z) != 0) _exit(255);
    _initterm(__xc_a, __xc_z);
    status = main(*__p___argc(), *__p___argv(), _get_initial_narrow_environment());
    exit(status);
}
