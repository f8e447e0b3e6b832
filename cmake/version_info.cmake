# Writes OUT, a header naming the version and the commit the sources are at, at every build;
# the file changes only when they do, so nothing is recompiled otherwise.
#   cmake -DSOURCE_DIR=... -DOUT=... -DVERSION=... -P version_info.cmake
set(commit "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  # Only the sources' own repository counts, not one they were unpacked inside.
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --show-toplevel
    OUTPUT_VARIABLE top RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
    OUTPUT_VARIABLE head RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed AND head AND "${top}" STREQUAL "${source}")
    set(commit ${head})
    # Sources that differ from the commit are not that commit.
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
      OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND changes)
      string(APPEND commit "+changes")
    endif()
  endif()
endif()
set(text "#define VORN_VERSION \"${VERSION}\"\n#define VORN_COMMIT \"${commit}\"\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUT} "${text}")
endif()
