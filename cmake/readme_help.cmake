# Makes the program's --help text and its manual page from README.md, so that the options and
# keys are written down in one place:
#   cmake -DREADME=... -DVERSION=... -DHEADER=... [-DMANPAGE=...] -P readme_help.cmake
# HEADER gets two tables of {name, text} rows (options, keys); MANPAGE a page for man(6).
# The README's first lines must name VERSION, the version of the build.
file(READ ${README} readme)
string(ASCII 1 semi)
string(ASCII 2 bar)
# CMake lists split on ';', which the README's sentences use: keep them out of the way.
string(REPLACE ";" "${semi}" readme "${readme}")
string(REPLACE "\n" ";" lines "${readme}")

string(REGEX MATCH "This README describes vorn ([^ \n.]+(\\.[0-9]+)*)" named "${readme}")
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "README.md does not say \"This README describes vorn ${VERSION}.\" in its first lines "
    "(the version of CMakeLists.txt's project())")
endif()

# The rows of the first table under "## TITLE" (with a fourth argument N, of the table after N
# others): two lists, names and texts.
function(read_table title names_var texts_var)
  set(skip 0)
  if(ARGC GREATER 3)
    set(skip ${ARGV3})
  endif()
  set(section OFF)
  set(names)
  set(texts)
  set(header_rows 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ")
      if(section)
        break()
      endif()
      if(line STREQUAL "## ${title}")
        set(section ON)
      endif()
      continue()
    endif()
    if(NOT section OR NOT line MATCHES "^\\|")
      if(section AND names)
        if(skip GREATER 0)  # a table before the one asked for
          math(EXPR skip "${skip} - 1")
          set(names)
          set(texts)
          set(header_rows 0)
          continue()
        endif()
        break()   # the table has ended
      endif()
      continue()
    endif()
    math(EXPR header_rows "${header_rows} + 1")
    if(header_rows LESS_EQUAL 2)
      continue()  # the heading and the rule under it
    endif()
    string(REPLACE "\\|" "${bar}" line "${line}")
    string(REGEX MATCH "^\\| *([^|]*[^ |]) *\\| *(.*[^ |]) *\\|$" row "${line}")
    if(NOT row)
      message(FATAL_ERROR "README.md, table '${title}': cannot read the row '${line}'")
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(text "${CMAKE_MATCH_2}")
    foreach(v name text)
      string(REPLACE "`" "" ${v} "${${v}}")
      string(REPLACE "${bar}" "|" ${v} "${${v}}")
    endforeach()
    list(APPEND names "${name}")
    list(APPEND texts "${text}")
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "README.md has no table under '## ${title}'")
  endif()
  set(${names_var} "${names}" PARENT_SCOPE)
  set(${texts_var} "${texts}" PARENT_SCOPE)
endfunction()

read_table("Options" option_names option_texts)
read_table("Keys" key_names key_texts)
if(MANPAGE)
  read_table("Options" command_names command_texts 1)
  read_table("Environment" environment_names environment_texts)
endif()

function(c_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "${semi}" ";" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(c_rows out names texts)
  set(rows "")
  list(LENGTH names count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    list(GET names ${i} name)
    list(GET texts ${i} text)
    c_string(name "${name}")
    c_string(text "${text}")
    string(APPEND rows "    {${name}, ${text}},\n")
  endforeach()
  set(${out} "${rows}" PARENT_SCOPE)
endfunction()

c_rows(options "${option_names}" "${option_texts}")
c_rows(keys "${key_names}" "${key_texts}")
string(CONCAT header "// Made from README.md at build time (its Options and Keys tables); do not edit.\n"
  "#pragma once\n\nstruct HelpRow {\n    const char* name;\n    const char* text;\n};\n\n"
  "static const HelpRow kHelpOptions[] = {\n${options}};\n"
  "static const HelpRow kHelpKeys[] = {\n${keys}};\n")
file(WRITE ${HEADER}.new "${header}")
file(COPY_FILE ${HEADER}.new ${HEADER} ONLY_IF_DIFFERENT)
file(REMOVE ${HEADER}.new)

if(NOT MANPAGE)
  return()
endif()

# roff: backslashes escaped, minus signs in names, no line starting with a control character.
function(roff out value)
  string(REPLACE "\\" "\\e" value "${value}")
  string(REPLACE "${semi}" ";" value "${value}")
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
function(roff_rows out names texts)
  set(rows "")
  list(LENGTH names count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    list(GET names ${i} name)
    list(GET texts ${i} text)
    roff(name "${name}")
    string(REPLACE "-" "\\-" name "${name}")
    roff(text "${text}")
    string(APPEND rows ".TP\n.B ${name}\n${text}\n")
  endforeach()
  set(${out} "${rows}" PARENT_SCOPE)
endfunction()

# The description: the README's first paragraph.
string(REGEX MATCH "\n\n(vorn is [^\n]+(\n[^\n]+)*)\n\n" first "${readme}")
set(description "${CMAKE_MATCH_1}")
string(REGEX MATCH "## Exit status\n\n([^\n]+(\n[^\n]+)*)\n" first "${readme}")
set(status "${CMAKE_MATCH_1}")
string(REPLACE "`" "" description "${description}")
roff(description "${description}")
string(REPLACE "`" "" status "${status}")
roff(status "${status}")
roff_rows(options "${option_names}" "${option_texts}")
roff_rows(keys "${key_names}" "${key_texts}")
roff_rows(commands "${command_names}" "${command_texts}")
roff_rows(environment "${environment_names}" "${environment_texts}")
# The commands named before the table ("Console commands: set <cvar> <value>, ...").
string(REGEX MATCH "\n(Console commands: [^\n]+(\n[^\n|]+)*)\n" first "${readme}")
set(commands_intro "${CMAKE_MATCH_1}")
string(REPLACE "`" "" commands_intro "${commands_intro}")
string(REPLACE ";" "\n" commands_intro "${commands_intro}")
roff(commands_intro "${commands_intro}")
string(TIMESTAMP date "%Y-%m-%d" UTC)  # SOURCE_DATE_EPOCH, when set, makes it the release's date
file(WRITE ${MANPAGE} ".\\\" Made from README.md at build time.\n"
  ".TH VORN 6 \"${date}\" \"vorn ${VERSION}\" \"Games\"\n"
  ".SH NAME\nvorn \\- a real-time audiovisual demo\n"
  ".SH SYNOPSIS\n.B vorn\n[\\fIoptions\\fR]\n"
  ".SH DESCRIPTION\n${description}\n"
  ".SH OPTIONS\n${options}"
  ".SH KEYS\n${keys}"
  ".SH CONSOLE COMMANDS\n${commands_intro}\n${commands}"
  ".SH FILES\n.TP\n.I ek\\-vorn.dat\n"
  "the demo's archive: read from the working folder, else from the program's own folder, else from\n"
  ".IR ${DATA_DIR} .\n"
  ".TP\n.I demo.cfg\nthe start-up script, in the archive or the folder of \\-data, where track_write saves it.\n"
  ".TP\n.I vorn\\-NNNN.png\nF12's screenshots: in the working folder, else in the pictures folder, else in the home folder.\n"
  ".SH ENVIRONMENT\n${environment}"
  ".SH EXIT STATUS\n${status}\n"
  ".SH SEE ALSO\n.BR vorn\\-pack (1),\n.BR vorn\\-image (1),\n.BR vorn\\-gen\\-music (1),\n"
  ".BR vorn\\-gen\\-pictures (1),\n.BR vorn\\-gen\\-scenes (1),\n.BR ffmpeg (1)\n")
