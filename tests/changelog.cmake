# The Debian change log made from a CHANGELOG.md: every version's section an entry, its items
# the entry's lines (wrapped lines under them, code marks dropped, a ';' kept), dated
# SOURCE_DATE_EPOCH; and no log at all when the version built has no section.
#   cmake -DSCRIPT=cmake/changelog.cmake -DWORK=... -P changelog.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/CHANGELOG.md "# Changes\n\nIntro text, not an entry.\n\n## 1.1.0\n\n- One thing; `set` it\n  over two lines.\n- Another.\n\n## 1.0.0\n\n- The first.\n")
set(ENV{SOURCE_DATE_EPOCH} 86400)
set(maintainer "Someone <someone@example.org>")
execute_process(COMMAND ${CMAKE_COMMAND} -DCHANGES=${WORK}/CHANGELOG.md -DVERSION=1.1.0 "-DMAINTAINER=${maintainer}"
  -DOUT=${WORK}/changelog -P ${SCRIPT} RESULT_VARIABLE failed)
file(READ ${WORK}/changelog text)
string(CONCAT expected "vorn (1.1.0) unstable; urgency=medium\n\n  * One thing; set it\n    over two lines.\n  * Another.\n\n"
  " -- ${maintainer}  Fri, 02 Jan 1970 00:00:00 +0000\n\n"
  "vorn (1.0.0) unstable; urgency=medium\n\n  * The first.\n\n -- ${maintainer}  Fri, 02 Jan 1970 00:00:00 +0000\n")
if(failed OR NOT text STREQUAL expected)
  message(FATAL_ERROR "the change log of two versions is\n${text}\nnot\n${expected}")
endif()
file(REMOVE ${WORK}/missing)
execute_process(COMMAND ${CMAKE_COMMAND} -DCHANGES=${WORK}/CHANGELOG.md -DVERSION=2.0.0 "-DMAINTAINER=${maintainer}"
  -DOUT=${WORK}/missing -P ${SCRIPT} RESULT_VARIABLE failed ERROR_VARIABLE said)
# CMake wraps a message to its width, where a long path moves the breaks: read it unwrapped.
string(REGEX REPLACE "[ \t\r\n]+" " " said "${said}")
if(NOT failed OR EXISTS ${WORK}/missing OR NOT said MATCHES "no section \"## 2.0.0\"")
  message(FATAL_ERROR "a version without a section made a change log (status '${failed}'): ${said}")
endif()
file(REMOVE_RECURSE ${WORK})
