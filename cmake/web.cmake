# The web build (scripts/build-web, emscripten): the program as one page (vorn.html, holding
# vorn.js, and vorn.wasm and the archive compressed: it plays from the disk as from a server)
# and the same program for node (vorn-node.js), which reads and writes the machine's files,
# for captures.
#
# One thread (a tab without shared memory starts none); sleeps hand the tab back to the browser
# through asyncify; memory grows as the archive and the module need. SDL's audio needs two of
# emscripten's JavaScript library functions that nothing else names; their '$' survives only in a file.
set(VORN_WEB_ARCHIVE "${CMAKE_BINARY_DIR}/ek-vorn.dat" CACHE FILEPATH "The archive the page holds")
file(WRITE ${CMAKE_BINARY_DIR}/web-library-funcs.txt "[\"$autoResumeAudioContext\",\"$dynCall\"]")
# Only vorn's own frames are ever on the stack when it sleeps: the libraries' code (libopenmpt, SDL,
# libpng, the C++ library) is left out of asyncify's instrumentation, a fifth of the wasm. So is the
# per-frame work that never sleeps but calls through pointers, which asyncify would otherwise
# instrument as if it might: the particles' draw, the video's present, the music clock's reads and
# the mixing.
file(WRITE ${CMAKE_BINARY_DIR}/web-asyncify-remove.txt "[\"OpenMPT::*\",\"openmpt_*\",\"mpt::*\",\"std::*\",\"SDL_*\",\"png_*\",\
\"Muck_*\",\"Particles_*\",\"Video_*\",\"Clock_*\",\"Audio_*\",\"(anonymous.namespace)::Mix(short*?.unsigned.int?.bool?.unsigned.int)\"]")
set(VORN_WEB_LINK -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536 -sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=1
  "-sDEFAULT_LIBRARY_FUNCS_TO_INCLUDE=@${CMAKE_BINARY_DIR}/web-library-funcs.txt"
  "-sASYNCIFY_REMOVE=@${CMAKE_BINARY_DIR}/web-asyncify-remove.txt")

# Source paths (an assertion's file name) are stored relative to the checkout, as the release's
# Linux builds store them: the same bytes wherever it is built, and no machine's paths shipped.
target_compile_options(vorn_core PUBLIC -ffile-prefix-map=${CMAKE_CURRENT_SOURCE_DIR}=.)

set(VORN_WEB_SHELL ${CMAKE_CURRENT_SOURCE_DIR}/data/web/shell.html)
# The page asks whether the console is open (the F key types an f there instead of going full
# screen); the HTML minifier of this emscripten crashes on the page, so it is left as written.
# The page's touch controls pause and end it. The archive is written into the file system
# before main runs (the shell's preRun), from the copy the page holds.
target_link_options(vorn PRIVATE ${VORN_WEB_LINK} --shell-file ${VORN_WEB_SHELL} -sMINIFY_HTML=0 -sFORCE_FILESYSTEM=1
  -sEXPORTED_FUNCTIONS=_main,_vorn_ConsoleIsOpen,_vorn_TogglePause,_vorn_End,_vorn_IsPaused,_vorn_AudioPull)
set_target_properties(vorn PROPERTIES SUFFIX .html LINK_DEPENDS "${VORN_WEB_SHELL};${VORN_WEB_ARCHIVE};${CMAKE_CURRENT_SOURCE_DIR}/cmake/web_page.js")
find_program(VORN_NODE NAMES node nodejs REQUIRED)
add_custom_command(TARGET vorn POST_BUILD
  COMMAND ${VORN_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/web_page.js ${CMAKE_BINARY_DIR}/vorn.html
    ${CMAKE_BINARY_DIR}/vorn.js ${CMAKE_BINARY_DIR}/vorn.wasm ${VORN_WEB_ARCHIVE}
  COMMENT "Making vorn.html one page")

add_executable(vorn-node app/main.cpp)
target_link_libraries(vorn-node PRIVATE vorn_core)
target_link_options(vorn-node PRIVATE ${VORN_WEB_LINK} -sNODERAWFS=1)
