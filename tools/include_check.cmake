# The include check of one layer, run as a script (cmake -P):
#   cmake -DROOT=DIR -DFOLDER=F -DLAYER=NAME -DALLOWED="F;G;..." -P include_check.cmake
# Every quoted #include of every .h and .cc in ROOT/FOLDER must name a file
# of one of the ALLOWED folders (the layer's own and those of the layers it
# links): "platform/env.h" from src/commands/ passes, "commands/own_files.h"
# from src/platform/ does not. A header-only use of a higher layer (a
# constant, an inline function) links clean; this check sees it. Fails with
# one line per upward include, "FILE:LINE: includes NAME, ...".
cmake_minimum_required(VERSION 3.25)
foreach(var ROOT FOLDER LAYER ALLOWED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "include_check.cmake: ${var} not given")
  endif()
endforeach()

file(GLOB files LIST_DIRECTORIES false "${ROOT}/${FOLDER}/*.h" "${ROOT}/${FOLDER}/*.cc")
list(SORT files)
list(JOIN ALLOWED "/, " allowed_text)
set(found "")
foreach(file IN LISTS files)
  # Read as text and split at line feeds; the bytes a CMake list treats
  # specially are put aside first, so each line stays one element.
  file(READ "${file}" text)
  string(REGEX REPLACE "[][;\\]" "_" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(line_number 0)
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
      continue()
    endif()
    set(included "${CMAKE_MATCH_1}")
    string(REGEX MATCH "^[^/]*" top "${included}")
    if(included MATCHES "/" AND top IN_LIST ALLOWED)
      continue()
    endif()
    string(APPEND found "${file}:${line_number}: includes ${included}, which is not of ${LAYER} "
                        "or a layer below it (it may include ${allowed_text}/)\n")
  endforeach()
endforeach()
if(found)
  # One plain line each (a FATAL_ERROR text would be wrapped), then the stop.
  message(NOTICE "${found}")
  message(FATAL_ERROR "upward include in ${LAYER}")
endif()
