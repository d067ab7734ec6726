# Language level, warnings and sanitizers shared by every target of arrgen.
function(arrgen_set_compile_options target)
  set_target_properties(${target} PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # 64-bit file sizes and times on 32-bit hosts too (i686, armhf): a file of
    # 2 GiB and more, or dated after 2038, is then what it is on a 64-bit
    # host. Nothing changes where they are 64-bit already.
    target_compile_definitions(${target} PRIVATE _FILE_OFFSET_BITS=64 _TIME_BITS=64)
  endif()
  if(MSVC)
    # Sources and paths are UTF-8.
    target_compile_options(${target} PRIVATE /W4 /utf-8 $<$<BOOL:${ARRGEN_WARNINGS_AS_ERRORS}>:/WX>)
    if(ARRGEN_SANITIZE)
      # AddressSanitizer, which the compiler links itself (Visual Studio 2019
      # 16.9 and later); MSVC has no UndefinedBehaviorSanitizer.
      target_compile_options(${target} PRIVATE /fsanitize=address)
    endif()
    return()
  endif()
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wshadow
    $<$<BOOL:${ARRGEN_WARNINGS_AS_ERRORS}>:-Werror>)
  if(ARRGEN_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()
