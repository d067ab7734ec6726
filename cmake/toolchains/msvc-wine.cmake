# Builds for 64-bit Windows in MSVC mode and runs what it builds under Wine:
# clang-cl and lld-link (the compiler and linker that Visual Studio ships as
# its Clang option) against Wine's MSVC-compatible headers and import
# libraries, Debian's libwine-dev. CMake sees an MSVC front end (MSVC true,
# CMAKE_CXX_COMPILER_FRONTEND_VARIANT MSVC), so the project's MSVC branches
# are the ones built: its runtime choice, its warnings, its manifest.
#
# What differs from Visual Studio's own toolchain:
#   - the headers are Wine's and, for the C++ wrappers of the C headers
#     (<cstdio> and the like), libc++'s; nothing of libc++ is linked, so a
#     program in C++ that needs a C++ runtime library (GoogleTest, iostreams,
#     std::filesystem) cannot be linked here: ARRGEN_NO_CXX_RUNTIME says so;
#   - the static part of the C runtime (start-up, stack cookie, atexit) is
#     msvc-wine/crt.c, built at configure time under the names of MSVC's
#     libcmt.lib and msvcrt.lib, Debug forms too; Wine has no static UCRT,
#     so a /MT program still imports ucrtbase.dll;
#   - every object carries the runtime mark of Microsoft's STL headers
#     (msvc-wine/runtime_mark.h), so that objects built for two runtimes do
#     not link, as with link.exe;
#   - lld-link embeds the manifest (llvm-mt cannot write one into a program).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(ARRGEN_MSVC_WINE_DIR "${CMAKE_CURRENT_LIST_DIR}/msvc-wine")
set(ARRGEN_WINE_INCLUDE /usr/include/wine/wine CACHE PATH "Wine's headers (msvcrt/ and windows/)")
set(ARRGEN_WINE_LIBRARIES /usr/lib/x86_64-linux-gnu/wine/x86_64-windows CACHE PATH "Wine's x86-64 import libraries")
set(ARRGEN_LIBCXX_INCLUDE /usr/lib/llvm-14/include/c++/v1 CACHE PATH "libc++'s headers, for the C++ wrappers of the C headers")

find_program(CMAKE_C_COMPILER NAMES clang-cl-14 clang-cl REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES clang-cl-14 clang-cl REQUIRED)
find_program(ARRGEN_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)
set(CMAKE_LINKER "${ARRGEN_MSVC_WINE_DIR}/lld-link.sh")
set(CMAKE_USER_MAKE_RULES_OVERRIDE "${ARRGEN_MSVC_WINE_DIR}/rules.cmake")
find_program(CMAKE_AR NAMES llvm-lib-14 llvm-lib REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES llvm-rc-14 llvm-rc REQUIRED)
find_program(CMAKE_MT NAMES llvm-mt-14 llvm-mt REQUIRED)
find_program(ARRGEN_LLVM_AR NAMES llvm-ar-14 llvm-ar REQUIRED)
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)

foreach(dir "${ARRGEN_WINE_INCLUDE}/msvcrt" "${ARRGEN_WINE_INCLUDE}/windows" "${ARRGEN_WINE_LIBRARIES}" "${ARRGEN_LIBCXX_INCLUDE}")
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "msvc-wine: no ${dir} (Debian: apt-get install libwine-dev libc++-14-dev)")
  endif()
endforeach()

# The libraries this build links with, made once per build tree: Wine's
# import libraries under the names lld-link looks for (kernel32.lib), its
# ucrtbase without MinGW's start-up objects, and the start-up of crt.c. The
# build tree's path reaches CMake's compiler checks (try_compile), which read
# this file again.
if(NOT ARRGEN_MSVC_SYSROOT)
  set(ARRGEN_MSVC_SYSROOT "${CMAKE_BINARY_DIR}/msvc-wine")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ARRGEN_MSVC_SYSROOT)

set(_arrgen_flags
  "/imsvc \"${ARRGEN_MSVC_WINE_DIR}/include\" /imsvc \"${ARRGEN_LIBCXX_INCLUDE}\""
  "/imsvc \"${ARRGEN_WINE_INCLUDE}/msvcrt\" /imsvc \"${ARRGEN_WINE_INCLUDE}/windows\""
  # Wine's WCHAR is wchar_t, as in Microsoft's headers, not char16_t.
  "-DWINE_UNICODE_NATIVE"
  # libc++'s headers would ask the linker for libc++ itself.
  "-D_LIBCPP_NO_AUTO_LINK")
string(JOIN " " _arrgen_flags ${_arrgen_flags})

set(_arrgen_crt "${ARRGEN_MSVC_SYSROOT}/lib/libcmt.lib")
if(NOT EXISTS "${_arrgen_crt}" OR "${ARRGEN_MSVC_WINE_DIR}/crt.c" IS_NEWER_THAN "${_arrgen_crt}")
  file(MAKE_DIRECTORY "${ARRGEN_MSVC_SYSROOT}/lib")
  file(GLOB _arrgen_wine_libs "${ARRGEN_WINE_LIBRARIES}/lib*.a")
  foreach(lib IN LISTS _arrgen_wine_libs)
    get_filename_component(name "${lib}" NAME_WE)
    string(REGEX REPLACE "^lib" "" name "${name}")
    if(NOT name STREQUAL "ucrtbase")
      file(CREATE_LINK "${lib}" "${ARRGEN_MSVC_SYSROOT}/lib/${name}.lib" SYMBOLIC)
    endif()
  endforeach()
  file(COPY_FILE "${ARRGEN_WINE_LIBRARIES}/libucrtbase.a" "${ARRGEN_MSVC_SYSROOT}/lib/ucrtbase.lib")
  execute_process(
    COMMAND "${ARRGEN_LLVM_AR}" d "${ARRGEN_MSVC_SYSROOT}/lib/ucrtbase.lib"
            crt_gccmain.o crt_main.o crt_winmain.o crt_wmain.o crt_wwinmain.o
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "msvc-wine: cannot take MinGW's start-up out of ucrtbase.lib")
  endif()
  separate_arguments(_arrgen_crt_flags WINDOWS_COMMAND "${_arrgen_flags}")
  execute_process(
    COMMAND "${CMAKE_C_COMPILER}" --target=x86_64-pc-windows-msvc /nologo /W4 /WX /O2 /GS- /Zl /c
            ${_arrgen_crt_flags} "/Fo${ARRGEN_MSVC_SYSROOT}/crt.obj" -- "${ARRGEN_MSVC_WINE_DIR}/crt.c"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "msvc-wine: cannot compile crt.c")
  endif()
  # The names the compiler asks for with /MT, /MTd, /MD and /MDd, and the
  # old POSIX names' library, which nothing here needs.
  foreach(name libcmtd msvcrt msvcrtd oldnames libcmt)
    execute_process(
      COMMAND "${CMAKE_AR}" /nologo "/out:${ARRGEN_MSVC_SYSROOT}/lib/${name}.lib" "${ARRGEN_MSVC_SYSROOT}/crt.obj"
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "msvc-wine: cannot make ${name}.lib")
    endif()
  endforeach()
endif()

set(CMAKE_C_FLAGS_INIT "${_arrgen_flags} /FI\"${ARRGEN_MSVC_WINE_DIR}/runtime_mark.h\"")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
set(CMAKE_RC_FLAGS_INIT "-I \"${ARRGEN_WINE_INCLUDE}/windows\"")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "/libpath:\"${ARRGEN_MSVC_SYSROOT}/lib\"")
endforeach()

# Only the target's own files.
set(CMAKE_FIND_ROOT_PATH "${ARRGEN_MSVC_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ARRGEN_NO_CXX_RUNTIME ON)

find_program(ARRGEN_WINE wine)
if(ARRGEN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
endif()
