# cmake -DSOURCE=src -DTABLE=floors.cmake -P check_includes.cmake
#
# Fails, naming every fault, where a file of a room (or a program's entry
# point) includes a room that the table of floors does not let it reach, or
# a path that climbs ("../") or starts at the root. The table sets `rooms`,
# `below_ROOM` for each room and `entry_points` (MAIN=FACE).
cmake_minimum_required(VERSION 3.18)
include(${TABLE})

set(faults "")

# check(FILE ALLOWED...): every include of FILE against the rooms allowed.
function(check file)
  set(allowed ${ARGN})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "include[ \t]*([\"<])([^\">]*)[\">]")
      set(fault "an include of no file it names")
    else()
      set(quoted ${CMAKE_MATCH_1})
      set(path ${CMAKE_MATCH_2})
      set(fault "")
      string(REGEX MATCH "^[^/]*" first "${path}")
      if(path MATCHES "(^|/)\\.\\.?(/|$)" OR path MATCHES "^/")
        set(fault "climbs by a path")
      elseif(quoted STREQUAL "\"")
        # The project's own headers are named from their room: "room/file.h".
        if(NOT path MATCHES "/")
          set(fault "names no room")
        elseif(NOT first IN_LIST rooms)
          set(fault "names no room of the house")
        elseif(NOT first IN_LIST allowed)
          set(fault "reaches ${first}, above or beside its floor")
        endif()
      elseif(first IN_LIST rooms AND NOT first IN_LIST allowed)
        set(fault "reaches ${first}, above or beside its floor")
      endif()
    endif()
    if(fault)
      string(STRIP "${line}" line)
      set(faults "${faults}${file}: ${line}: ${fault}\n" PARENT_SCOPE)
      set(faults "${faults}${file}: ${line}: ${fault}\n")
    endif()
  endforeach()
endfunction()

foreach(room IN LISTS rooms)
  file(GLOB files ${SOURCE}/${room}/*.h ${SOURCE}/${room}/*.cc ${SOURCE}/${room}/*.cpp)
  if(NOT files)
    message(SEND_ERROR "${SOURCE}/${room}: no files: the table names a room that is not there")
  endif()
  foreach(file IN LISTS files)
    check(${file} ${room} ${below_${room}})
  endforeach()
endforeach()

# A room's directory that the table does not name would be checked by
# nothing, and built by nothing.
file(GLOB dirs LIST_DIRECTORIES true ${SOURCE}/*)
foreach(dir IN LISTS dirs)
  get_filename_component(name ${dir} NAME)
  if(IS_DIRECTORY ${dir} AND NOT name IN_LIST rooms)
    set(faults "${faults}${dir}: a room the table of floors does not name\n")
  endif()
endforeach()

# An entry point may reach its face and what its face may reach.
foreach(entry IN LISTS entry_points)
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 main)
  list(GET parts 1 face)
  check(${SOURCE}/../${main} ${face} ${below_${face}})
endforeach()

if(faults)
  message(FATAL_ERROR "includes that break the floors:\n${faults}")
endif()
