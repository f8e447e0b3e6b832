# A manual page for a tool, made from its own --help, so that the two never differ:
#   cmake -DTOOL=path/to/tool -DNAME=vorn-pack -DVERSION=... -DSUMMARY="..." -DOUT=vorn-pack.1 -P help_manpage.cmake
execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE usage RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${TOOL} --help failed: ${failed}")
endif()
string(REPLACE "\\" "\\e" usage "${usage}")
# No line may start with a roff control character.
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" usage "${usage}")
string(TOUPPER ${NAME} title)
string(TIMESTAMP date "%Y-%m-%d" UTC)  # SOURCE_DATE_EPOCH, when set, makes it the release's date
file(WRITE ${OUT} ".\\\" Made from '${NAME} --help' at build time.\n"
  ".TH ${title} 1 \"${date}\" \"vorn ${VERSION}\" \"vorn tools\"\n"
  ".SH NAME\n${NAME} \\- ${SUMMARY}\n"
  ".SH DESCRIPTION\n.nf\n${usage}.fi\n"
  ".SH SEE ALSO\n.BR vorn (6)\n")
