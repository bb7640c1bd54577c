# cmake -DMAN=/usr/bin/man -DPAGE=folioset.1 [-DTITLE=FOLIOSET] -P check_man.cmake
# Renders PAGE as a reader's `man` does, with groff's warnings on, and fails
# if anything at all is said on standard error.
if(NOT MAN OR NOT PAGE)
  message(FATAL_ERROR "usage: cmake -DMAN=<man> -DPAGE=<page> -P check_man.cmake")
endif()

# A fixed width, so the result does not depend on the terminal running ctest.
set(ENV{MANWIDTH} 80)
execute_process(
  COMMAND ${MAN} --warnings -l ${PAGE}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE page
  ERROR_VARIABLE warnings)

if(NOT status EQUAL 0)
  message(FATAL_ERROR "man exited with ${status}:\n${warnings}")
endif()
if(NOT warnings STREQUAL "")
  message(FATAL_ERROR "man warned about ${PAGE}:\n${warnings}")
endif()
if(NOT TITLE)
  set(TITLE FOLIOSET)
endif()
if(NOT page MATCHES "${TITLE}\\(1\\)")
  message(FATAL_ERROR "man rendered nothing recognisable from ${PAGE}")
endif()
