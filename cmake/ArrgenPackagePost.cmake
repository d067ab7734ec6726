# Run by cpack once it has packed (CPACK_POST_BUILD_SCRIPTS): a Debian
# package's ar members carry the mode of the files cpack wrote them from,
# which the builder's umask decides; each is given 0644, as dpkg-deb gives
# them, so that two builders' packages are the same byte for byte.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "[.]deb$")
    continue()
  endif()
  file(SIZE "${package}" size)
  set(mode_file "${CPACK_TOPLEVEL_DIRECTORY}/arrgen-ar-mode")
  file(WRITE "${mode_file}" "100644  ")
  # After the 8 bytes of "!<arch>\n", each member: a 60-byte header (its
  # mode at byte 40, 8 bytes; its size at byte 48, 10 bytes), its bytes,
  # and one byte of padding after an odd size.
  set(at 8)
  while(at LESS size)
    file(READ "${package}" size_field OFFSET ${at} LIMIT 58)
    string(SUBSTRING "${size_field}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    if(NOT member_size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: not an ar archive at byte ${at}")
    endif()
    math(EXPR mode_at "${at} + 40")
    execute_process(COMMAND dd "if=${mode_file}" "of=${package}" bs=1 "seek=${mode_at}" count=8 conv=notrunc
                    RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
    if(failed)
      message(FATAL_ERROR "${package}: could not set the members' modes")
    endif()
    math(EXPR at "${at} + 60 + ${member_size} + (${member_size} % 2)")
  endwhile()
  file(REMOVE "${mode_file}")
endforeach()
