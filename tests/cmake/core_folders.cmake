# cmake -DSOURCE=<project> -DWORK=<scratch folder> -DGENERATOR=<g> -DMAKE_PROGRAM=<p> -P core_folders.cmake
#
# Copies core/CMakeLists.txt into a project whose core/ folders are stubs that
# record the order they were added in, then:
#   1. every folder has its CMakeLists.txt: the configure succeeds, support/
#      and platform/ first, the others in name order;
#   2. a new folder with only a source file appears: building the configured
#      project re-runs the folder walk, which stops, naming the folder;
#   3. a fresh configure of that tree stops the same way.
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE WORK GENERATOR)
  if(NOT ${var})
    message(FATAL_ERROR "core_folders.cmake: ${var} not given")
  endif()
endforeach()

set(src ${WORK}/src)
file(REMOVE_RECURSE ${WORK})
string(CONFIGURE [=[
cmake_minimum_required(VERSION 3.25)
project(core_folders NONE)
include(@SOURCE@/cmake/Nolt.cmake)
add_subdirectory(core)
get_property(order GLOBAL PROPERTY STUB_ORDER)
message(STATUS "added: ${order}")
]=] top @ONLY)
file(WRITE ${src}/CMakeLists.txt "${top}")
file(COPY ${SOURCE}/core/CMakeLists.txt DESTINATION ${src}/core)
foreach(dir zeta platform alpha support)
  file(WRITE ${src}/core/${dir}/CMakeLists.txt "set_property(GLOBAL APPEND PROPERTY STUB_ORDER ${dir})\n")
endforeach()
file(WRITE ${src}/core/README.md "A file next to the folders is no folder.\n")

set(generator_args -G ${GENERATOR})
if(MAKE_PROGRAM)
  list(APPEND generator_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()

# run(<result var> <output var> <command...>): stdout and stderr together.
function(run rc_var out_var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${rc_var} "${rc}" PARENT_SCOPE)
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# expect_stop(<what> <command...>): the command must fail and its output name
# ${needle}; otherwise a message about <what> goes onto ${errors}.
function(expect_stop what)
  run(rc out ${ARGN})
  if(rc EQUAL 0)
    string(APPEND errors "\n\n${what}: succeeded, should have stopped\n${out}")
  else()
    string(FIND "${out}" "${needle}" at)
    if(at LESS 0)
      string(APPEND errors "\n\n${what}: failed without naming the folder\n${out}")
    endif()
  endif()
  set(errors "${errors}" PARENT_SCOPE)
endfunction()

# 1. A complete tree.
set(errors "")
run(rc out ${CMAKE_COMMAND} -S ${src} -B ${WORK}/first ${generator_args})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "complete tree: the configure failed (${rc})\n${out}")
endif()
if(NOT out MATCHES "added: support;platform;alpha;zeta\n")
  string(APPEND errors "\n\ncomplete tree: folders not added as support, platform, then by name\n${out}")
endif()

# 2. A broken new folder in the configured tree: the next build notices.
file(WRITE ${src}/core/broken/broken.cpp "int broken() { return 0; }\n")
set(needle "core/broken/ has no CMakeLists.txt")
expect_stop("build after adding core/broken/" ${CMAKE_COMMAND} --build ${WORK}/first)

# 3. A fresh configure of the broken tree.
expect_stop("configure with core/broken/" ${CMAKE_COMMAND} -S ${src} -B ${WORK}/second ${generator_args})
if(NOT errors STREQUAL "")
  message(FATAL_ERROR "${errors}")
endif()
message(STATUS "core/ folder walk: complete tree configures; a folder without CMakeLists.txt stops build and configure")
