# Installs the build into DEST_DIR (as DESTDIR, prefix /usr) and checks what a desktop and
# the package need: every expected file, executables that can run, a desktop entry that names
# them, and the metainfo of this version.
include(${EXPECTED})
file(REMOVE_RECURSE ${DEST_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${DEST_DIR}
                        ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}): ${errors}")
endif()

set(root ${DEST_DIR}/usr)
set(failures)
foreach(file IN LISTS EXPECTED_FILES)
  if(NOT EXISTS ${root}/${file})
    list(APPEND failures "missing: usr/${file}")
  endif()
endforeach()
foreach(file IN LISTS EXECUTABLES)
  execute_process(COMMAND test -x ${root}/${file} RESULT_VARIABLE notExecutable)
  if(notExecutable)
    list(APPEND failures "not executable: usr/${file}")
  endif()
endforeach()

# The launcher must start an installed program and show an installed icon.
file(STRINGS ${root}/${DATADIR}/applications/${APP_ID}.desktop desktop)
list(FILTER desktop INCLUDE REGEX "^(Exec|Icon)=")
foreach(line IN LISTS desktop)
  if(line MATCHES "^Exec=([^ ]+)" AND NOT EXISTS ${root}/bin/${CMAKE_MATCH_1})
    list(APPEND failures "the desktop entry starts ${CMAKE_MATCH_1}, which is not installed")
  endif()
  if(line MATCHES "^Icon=(.+)" AND NOT CMAKE_MATCH_1 STREQUAL APP_ID)
    list(APPEND failures "the desktop entry's icon is ${CMAKE_MATCH_1}, not ${APP_ID}")
  endif()
endforeach()

file(READ ${root}/${DATADIR}/metainfo/${APP_ID}.metainfo.xml metainfo)
if(NOT metainfo MATCHES "<release version=\"${VERSION}\"")
  list(APPEND failures "the metainfo has no release ${VERSION}")
endif()
if(NOT metainfo MATCHES "<launchable type=\"desktop-id\">${APP_ID}.desktop</launchable>")
  list(APPEND failures "the metainfo does not launch ${APP_ID}.desktop")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "install layout:\n  ${text}")
endif()
