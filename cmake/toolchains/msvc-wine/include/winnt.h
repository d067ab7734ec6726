/* Wine's winnt.h defines InterlockedCompareExchange128 inline under the name
   of a function that clang in MSVC mode has as a builtin; its definition is
   renamed here, and the builtin serves any caller. */
#define _InterlockedCompareExchange128 arrgen_wine_InterlockedCompareExchange128
#include_next <winnt.h>
#undef _InterlockedCompareExchange128
