# Run by cpack after the install into its staging tree, before it packs:
# - the Debian package gets its man page gzipped (gzip -9n), its copyright
#   file and its changelog; a plain `cmake --install` is left as it is;
# - the archives get a README of their own (README.txt: what the tool does,
#   its command line and statuses, what the archive holds), the licence and
#   the man page as plain text; the zip, for Windows, with CRLF line ends,
#   LICENSE.txt, and no troff man page;
# - every directory and program gets mode 0755 and every other file 0644,
#   whatever the builder's umask or the clone's modes;
# - with SOURCE_DATE_EPOCH set, every file takes that time, so that two
#   builds of one commit pack identical files, and the zip's times are UTC.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
# A zip keeps its times as the local time of the machine that packs it: in
# UTC here, whatever the builder's time zone, for cpack's packing after this.
set(ENV{TZ} UTC)
set(docs "${CPACK_ARRGEN_SOURCE_DIR}/docs")
file(GLOB_RECURSE man_pages "${root}/arrgen.1")

function(gzip_best file)
  execute_process(COMMAND gzip -9n -f "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip -9n ${file} failed")
  endif()
endfunction()

if(CPACK_GENERATOR STREQUAL "DEB")
  foreach(page IN LISTS man_pages)
    gzip_best("${page}")
  endforeach()
  set(doc "${root}/share/doc/arrgen")
  file(MAKE_DIRECTORY "${doc}")
  file(COPY "${docs}/copyright" DESTINATION "${doc}")
  # string(TIMESTAMP) takes SOURCE_DATE_EPOCH when it is set.
  string(TIMESTAMP ARRGEN_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(PROJECT_VERSION "${CPACK_PACKAGE_VERSION}")
  configure_file("${docs}/changelog.Debian.in" "${doc}/changelog.Debian" @ONLY)
  gzip_best("${doc}/changelog.Debian")
  file(MAKE_DIRECTORY "${root}/share/lintian/overrides")
  configure_file("${docs}/arrgen.lintian-overrides" "${root}/share/lintian/overrides/arrgen" COPYONLY)
else()
  set(ARRGEN_VERSION "${CPACK_PACKAGE_VERSION}")
  # The archive's own lines of README.txt, in its columns.
  if(CPACK_GENERATOR STREQUAL "ZIP")
    set(license LICENSE.txt)
    set(ARRGEN_PROGRAM "bin/arrgen.exe      ")
    set(ARRGEN_LICENSE "LICENSE.txt         ")
    set(ARRGEN_MAN_LINES "")
  else()
    set(license LICENSE)
    set(ARRGEN_PROGRAM "bin/arrgen          ")
    set(ARRGEN_LICENSE "LICENSE             ")
    set(ARRGEN_MAN_LINES "  share/man/man1/     the manual, for man\n")
  endif()
  configure_file("${docs}/README.archive.txt.in" "${root}/README.txt" @ONLY)
  configure_file("${CPACK_ARRGEN_SOURCE_DIR}/LICENSE" "${root}/${license}" COPYONLY)
  find_program(GROFF groff)
  if(NOT GROFF)
    message(FATAL_ERROR "groff is needed to render the man page as text")
  endif()
  foreach(page IN LISTS man_pages)
    execute_process(COMMAND "${GROFF}" -man -Tascii -P-cbou "${page}"
                    OUTPUT_FILE "${root}/arrgen.1.txt" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "groff could not render ${page}")
    endif()
  endforeach()
  if(CPACK_GENERATOR STREQUAL "ZIP")
    # For Windows: text files as its editors expect them, and no troff.
    file(REMOVE_RECURSE "${root}/share/man")
    foreach(text README.txt LICENSE.txt arrgen.1.txt)
      file(READ "${root}/${text}" content)
      string(REPLACE "\r\n" "\n" content "${content}")
      string(REPLACE "\n" "\r\n" content "${content}")
      file(WRITE "${root}/${text}" "${content}")
    endforeach()
  endif()
endif()

foreach(kind "-type d" "-type f -perm /111" "-type f ! -perm /111")
  separate_arguments(test UNIX_COMMAND "${kind}")
  set(mode 0755)
  if(kind STREQUAL "-type f ! -perm /111")
    set(mode 0644)
  endif()
  execute_process(COMMAND find "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" ${test} -exec chmod "${mode}" {} +
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not set the packaged files' modes")
  endif()
endforeach()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND find "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not set the files' times to SOURCE_DATE_EPOCH")
  endif()
endif()
