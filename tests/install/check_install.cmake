# Installs the build into a temporary prefix and checks that the programs, the desktop entry, the
# icons, the AppStream file, the manual pages and the completion land where a desktop expects them.
# Called with -DBUILD_DIR=... -DPREFIX=...
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(f bin/tarrowin bin/tarrowin-knock share/applications/tarrowin.desktop
          share/icons/hicolor/scalable/apps/tarrowin.svg share/icons/hicolor/48x48/apps/tarrowin.png
          share/metainfo/example.tarrowin.client.metainfo.xml share/man/man1/tarrowin.1.gz
          share/man/man1/tarrowin-knock.1.gz share/bash-completion/completions/tarrowin-knock
          share/mime/packages/tarrowin.xml)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "missing after install: ${f}")
  endif()
endforeach()
# The installed command line runs every mode itself: --help names its default profile file.
execute_process(COMMAND "${PREFIX}/bin/tarrowin-knock" --help RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Default profile file")
  message(FATAL_ERROR "installed tarrowin-knock --help failed (${rc}): ${err}")
endif()
# Every installed program links Nettle and libidn2 shared and holds no part of libcrypto.
file(GLOB programs "${PREFIX}/bin/*")
execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/check_linked_libraries.sh" ${programs}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installed programs link the wrong libraries:\n${err}")
endif()
# The command line links no Qt: it starts without it and its package needs no display libraries.
execute_process(COMMAND readelf -d "${PREFIX}/bin/tarrowin-knock" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR dynamic MATCHES "libQt")
  message(FATAL_ERROR "installed tarrowin-knock links Qt (or cannot be read): ${dynamic}")
endif()
find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
  execute_process(COMMAND "${VALIDATE}" "${PREFIX}/share/applications/tarrowin.desktop"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR out MATCHES "error")
    message(FATAL_ERROR "desktop entry invalid: ${out}")
  endif()
endif()
file(REMOVE_RECURSE "${PREFIX}")
