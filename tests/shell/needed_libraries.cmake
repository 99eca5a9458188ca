# Fails when the desktop program names Qt's print support or SVG library
# among the libraries the system loads before it starts: they belong to the
# shell's print module, opened at first use.
# Run as: cmake -DPROGRAM=<zvrun> -DREADELF=<readelf> -P needed_libraries.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${READELF} --dynamic ${PROGRAM} OUTPUT_VARIABLE dynamic
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${READELF} cannot read ${PROGRAM}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed "${dynamic}")
if(NOT needed MATCHES "libQt6Widgets")
  message(FATAL_ERROR "no needed libraries read from ${PROGRAM}:\n${dynamic}")
endif()
foreach(entry IN LISTS needed)
  if(entry MATCHES "libQt6PrintSupport|libQt6Svg")
    message(FATAL_ERROR "${PROGRAM} loads at its start what the print module opens later: ${entry}")
  endif()
endforeach()
message(STATUS "${PROGRAM}: no print or SVG library among its needed libraries")
