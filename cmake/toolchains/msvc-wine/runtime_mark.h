/* Forced into every object of the MSVC-mode build: the mark that Microsoft's
   STL headers (yvals.h) give every object that includes them, so that the
   linker refuses a program whose objects were built for different C
   runtimes (LNK2038 with link.exe, /failifmismatch with lld-link). Wine's
   headers and libc++'s carry no such mark. */
#if defined(_DEBUG) && defined(_DLL)
#pragma detect_mismatch("RuntimeLibrary", "MDd_DynamicDebug")
#elif defined(_DEBUG)
#pragma detect_mismatch("RuntimeLibrary", "MTd_StaticDebug")
#elif defined(_DLL)
#pragma detect_mismatch("RuntimeLibrary", "MD_DynamicRelease")
#else
#pragma detect_mismatch("RuntimeLibrary", "MT_StaticRelease")
#endif
