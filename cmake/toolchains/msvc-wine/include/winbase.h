/* Wine's winbase.h declares FILE_DISPOSITION_INFO's member DeleteFile before
   it defines the DeleteFile macro, so the member keeps its plain name while
   every use of it reads DeleteFileA (or W). Defined first, as in Microsoft's
   headers, the macro names both alike. */
#ifndef DeleteFile
#ifdef UNICODE
#define DeleteFile DeleteFileW
#else
#define DeleteFile DeleteFileA
#endif
#endif
#include_next <winbase.h>
