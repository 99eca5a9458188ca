# Fails when a source file includes a header of a layer above its own.
# Layers, lowest first (the order of the top CMakeLists.txt): the engine's
# three folders, text, the core, linear-algebra and numeric libraries,
# markup, the renderer, the runtime, the plot commands (which the runtime
# reaches only through records of callbacks that the plot layer fills), the
# host services, and the programs.
# Run as: cmake -DSOURCE_DIR=<project root> -P include_layers.cmake
cmake_minimum_required(VERSION 3.25)

# One pattern a layer, lowest first; the programs at the top may include
# anything.
set(layers "^engine/" "^text/" "^lib/core/" "^lib/linalg/" "^lib/numeric/" "^markup/"
    "^render/" "^runtime/" "^plot/" "^host/" "^(console|tools|shell|fuzz|bench)/")

# The layer of a path from the project root, -1 outside the layers (system
# and third-party headers).
function(layer_of path out)
  set(index 0)
  foreach(pattern IN LISTS layers)
    if(path MATCHES "${pattern}")
      set(${out} ${index} PARENT_SCOPE)
      return()
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out} -1 PARENT_SCOPE)
endfunction()

# A relative root would be taken from the folder cmake runs in, where the
# globs below find nothing and the check would pass with no file checked.
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
set(folders engine text lib markup render runtime plot host console tools shell)
set(sources)
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR}
       ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.inc)
  list(APPEND sources ${found})
endforeach()

set(upward)
foreach(source IN LISTS sources)
  layer_of(${source} own)
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^#include \"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    layer_of(${header} target)
    if(target GREATER own)
      list(APPEND upward "${source} -> ${header}")
    endif()
  endforeach()
endforeach()

list(LENGTH sources count)
if(count EQUAL 0)
  message(FATAL_ERROR "No source file under ${SOURCE_DIR}: is it the project root?")
endif()
if(upward)
  list(JOIN upward "\n  " text)
  message(FATAL_ERROR "Includes that point up a layer:\n  ${text}")
endif()
message(STATUS "${count} files include only their own layer and those below")
