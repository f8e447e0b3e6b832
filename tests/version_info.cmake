# The commit the version header names: the sources' own ("unknown" for a folder that is not the
# top of a repository, even inside one), and "+changes" never for a clean copy.
#   cmake -DSCRIPT=cmake/version_info.cmake -DSOURCE_DIR=... -DWORK=... -P version_info.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK}/unpacked -DOUT=${WORK}/a.h -DVERSION=9.8.7
  -P ${SCRIPT} RESULT_VARIABLE failed)
file(READ ${WORK}/a.h text)
if(failed OR NOT text STREQUAL "#define VORN_VERSION \"9.8.7\"\n#define VORN_COMMIT \"unknown\"\n")
  message(FATAL_ERROR "sources unpacked inside another repository: ${text}")
endif()
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=12 HEAD OUTPUT_VARIABLE head
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DOUT=${WORK}/b.h -DVERSION=9.8.7 -P ${SCRIPT})
  file(READ ${WORK}/b.h text)
  if(NOT text MATCHES "#define VORN_COMMIT \"${head}(\\+changes)?\"\n")
    message(FATAL_ERROR "the sources' repository at ${head}: ${text}")
  endif()
endif()
file(REMOVE_RECURSE ${WORK})
