# Fails when a graphics-output slot is called anywhere but in
# render/graphics_output.cpp (and the output that wraps the painter's,
# shell/call_groups.cpp), or tested for presence anywhere but there and
# in the capability queries of render/graphics_output.h: every other caller
# goes through the wrappers, which hold the fallback of each optional slot
# and the text-measure estimate, and asks the queries what an output can
# do. A call is `.slot(` or `->slot(` with the slot's own argument count,
# so the toolkit's painter methods of the same name (drawText and fillRect
# with fewer arguments) in shell/ are not taken for slots. A test is a slot
# compared (`->slot == nullptr`), negated (`!out->slot`) or taken as a
# condition (`out->slot &&`, `(out->slot)`, `out->slot ?`).
# Run as: cmake -DSOURCE_DIR=<project root> -P graphics_output_calls.cmake
cmake_minimum_required(VERSION 3.25)

# Slot names with their argument counts, the user data included.
set(slots clipBegin:5 clipEnd:1 polyline:5 ellipse:6 drawText:7 measureText:7 selectFont:5
    selectionRect:6 focusRect:5 image:10 getPixelScale:3 fillRect:6 beginGroup:6 endGroup:4)
set(names)
foreach(entry IN LISTS slots)
  string(REPLACE ":" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 arity)
  list(APPEND names ${name})
  set(arity_${name} ${arity})
endforeach()
list(JOIN names "|" alternatives)
set(call_pattern "(\\.|->)[ \t\n]*(${alternatives})[ \t\n]*\\((.*)")
set(test_patterns
    "(\\.|->)[ \t\n]*(${alternatives})[ \t\n]*(==|!=|\\)|&&|\\|\\||\\?)"
    "(==|!=|!)[ \t\n]*[A-Za-z_][A-Za-z_0-9.>()-]*(\\.|->)[ \t\n]*(${alternatives})[^A-Za-z0-9_(]")

# The number of top-level arguments in `text`, which starts just after an
# opening parenthesis; stops at the matching closing one.
function(count_arguments text out)
  string(LENGTH "${text}" length)
  set(depth 0)
  set(commas 0)
  set(blank TRUE)
  set(i 0)
  while(i LESS length)
    string(SUBSTRING "${text}" ${i} 1 c)
    if(c STREQUAL "(" OR c STREQUAL "[" OR c STREQUAL "{")
      math(EXPR depth "${depth} + 1")
    elseif(c STREQUAL ")" OR c STREQUAL "]" OR c STREQUAL "}")
      if(depth EQUAL 0)
        break()
      endif()
      math(EXPR depth "${depth} - 1")
    elseif(c STREQUAL "," AND depth EQUAL 0)
      math(EXPR commas "${commas} + 1")
    endif()
    if(NOT c MATCHES "[ \t\n]")
      set(blank FALSE)
    endif()
    math(EXPR i "${i} + 1")
  endwhile()
  if(blank)
    set(${out} 0 PARENT_SCOPE)
  else()
    math(EXPR n "${commas} + 1")
    set(${out} ${n} PARENT_SCOPE)
  endif()
endfunction()

set(folders render plot runtime shell host console tools)
set(sources)
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR}
       ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.inc)
  list(APPEND sources ${found})
endforeach()

set(direct)
set(tested)
foreach(source IN LISTS sources)
  # The call-group output wraps the painter output: each of its slots
  # passes its call on to the slot it wraps, which it has only where the
  # painter output has it.
  if(source STREQUAL "render/graphics_output.cpp" OR source STREQUAL "shell/call_groups.cpp")
    continue()
  endif()
  file(READ ${SOURCE_DIR}/${source} content)
  string(REGEX REPLACE "//[^\n]*" "" content "${content}")
  if(NOT source STREQUAL "render/graphics_output.h")
    foreach(pattern IN LISTS test_patterns)
      string(REGEX MATCHALL "${pattern}" found "${content}")
      foreach(match IN LISTS found)
        string(REGEX REPLACE "[ \t\n]+" " " match "${match}")
        list(APPEND tested "${source}: ${match}")
      endforeach()
    endforeach()
  endif()
  set(rest "${content}")
  while(rest MATCHES "${call_pattern}")
    set(name "${CMAKE_MATCH_2}")
    set(rest "${CMAKE_MATCH_3}")
    string(SUBSTRING "${rest}" 0 400 head)
    count_arguments("${head}" n)
    if(n EQUAL arity_${name})
      string(REGEX REPLACE "[ \t\n;]+" " " shown "${head}")
      string(SUBSTRING "${shown}" 0 60 shown)
      list(APPEND direct "${source}: ${name}(${shown}")
    endif()
  endwhile()
endforeach()

list(LENGTH sources count)
set(text)
if(direct)
  list(JOIN direct "\n  " calls)
  string(APPEND text "Graphics-output slots called past their wrappers:\n  ${calls}\n")
endif()
if(tested)
  list(JOIN tested "\n  " tests)
  string(APPEND text "Graphics-output slots tested past their capability queries:\n  ${tests}\n")
endif()
if(text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "${count} files call and test graphics-output slots only through their wrappers "
               "and queries")
