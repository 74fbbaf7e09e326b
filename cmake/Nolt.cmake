# Shared helpers for the project's targets.

# nolt_program(<name> GUI|CONSOLE SOURCES <files...> LIBS <libs...>)
# A program of the product (or a tool). The entry point is noltMain(), called by
# the platform's entry (nolt_entry) with the arguments as UTF-8.
function(nolt_program name kind)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE nolt_entry ${P_LIBS})
  if(NOLT_WINDOWS)
    target_link_options(${name} PRIVATE -municode)
    if(kind STREQUAL "GUI")
      target_link_options(${name} PRIVATE -mwindows)
    else()
      target_link_options(${name} PRIVATE -mconsole)
    endif()
  endif()
  # Icon, version information and application manifest (cmake/NoltResources.cmake).
  nolt_program_resources(${name})
  # Windows programs ship without symbols or debug sections. The unstripped
  # link result, the same code at the same addresses, stays in <build>/debug/
  # for crash analysis. Stripping happens as part of the link step, so the
  # installer always embeds the stripped launcher and updater.
  if(NOLT_WINDOWS)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/debug
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${name}> ${CMAKE_BINARY_DIR}/debug/$<TARGET_FILE_NAME:${name}>
      # strip writes a new PE header with the current time unless told the
      # time is 0 (the linker's --no-insert-timestamp value).
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_STRIP} --strip-all $<TARGET_FILE:${name}>
      VERBATIM)
  endif()
  # After the strip: the Authenticode signature, when the build signs
  # (cmake/NoltAuthenticode.cmake), covers the shipped bytes.
  nolt_program_signature(${name})
endfunction()

# nolt_gtest(<name> SOURCES <files...> LIBS <libs...> [TIMEOUT <s>]
#            [RESOURCE_LOCK <locks...>] [SERIAL_CASES] [ENVIRONMENT <VAR=value...>])
# One GoogleTest executable. Each of its cases is a ctest test of its own,
# "<name>.<Suite>.<Case>", so that a failure names the case; the list is read
# from the executable when ctest starts (for the Windows build through the
# Wine emulator). Cases of one executable may then run at the same time:
# SERIAL_CASES keeps them one after another (they share a fixed resource such
# as a port), RESOURCE_LOCK keeps them from running with any other test that
# holds the same lock. TIMEOUT bounds each case (the whole executable where
# the cases are one test): about three times its time on a busy two-core
# machine, so that a hang fails soon and names the test; the default, 60 s,
# suits anything that takes up to 20 s there. ENVIRONMENT adds variables to
# the cases' environment.
# NOLT_TEST_CASES=OFF registers each executable as one test instead: the
# default for the Windows build, where every case would pay a start of Wine
# (measured: the suite takes 2.5 times as long, listing the cases included).
if(NOLT_WINDOWS)
  set(nolt_test_cases_default OFF)
else()
  set(nolt_test_cases_default ON)
endif()
option(NOLT_TEST_CASES "Register every GoogleTest case as a ctest test of its own" ${nolt_test_cases_default})
function(nolt_gtest name)
  cmake_parse_arguments(T "SERIAL_CASES" "TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gtest)
  if(NOLT_WINDOWS)
    target_link_options(${name} PRIVATE -mconsole)
  endif()
  # The products' application manifest (cmake/NoltResources.cmake).
  nolt_test_manifest(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  set(locks ${T_RESOURCE_LOCK})
  if(T_SERIAL_CASES)
    list(APPEND locks ${name})
  endif()
  set(environment "NOLT_BUILD_BIN=${CMAKE_BINARY_DIR}/bin;NOLT_TEST_BIN=${CMAKE_BINARY_DIR}/tests;NOLT_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  list(APPEND environment ${T_ENVIRONMENT})
  if(NOT NOLT_TEST_CASES)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${environment}")
    if(locks)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}")
    endif()
    return()
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} TEST_PREFIX "${name}." TEST_LIST ${name}_CASES
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
  # The properties go on in a script of their own that ctest reads after the
  # list: gtest_discover_tests would split the environment list at its ";".
  set(props "set_tests_properties(\${${name}_CASES} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT [==[${environment}]==])\n")
  if(locks)
    string(APPEND props "set_tests_properties(\${${name}_CASES} PROPERTIES RESOURCE_LOCK [==[${locks}]==])\n")
  endif()
  set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${props_file} "if(${name}_CASES)\n${props}endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
endfunction()

# nolt_russian_system(<var>): the nolt_gtest arguments that make a Windows
# test play a Russian system; empty on the host. Wine takes the system locale,
# and with it the OEM code page (866 here), from the Unix locale a program
# starts with; a variable that a Windows program sets for its child does not
# count, so the whole test executable runs with it. The locale is made in the
# build folder (localedef, with the data of Debian's locales package) and
# found through LOCPATH, since a machine need not have it generated: without
# it Wine could not encode any Cyrillic file name.
function(nolt_russian_system var)
  if(NOT NOLT_WINDOWS)
    set(${var} "" PARENT_SCOPE)
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/locale)
  if(NOT TARGET nolt_russian_locale)
    find_program(NOLT_LOCALEDEF localedef REQUIRED)
    add_custom_command(OUTPUT ${dir}/ru_RU.UTF-8/LC_CTYPE
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${NOLT_LOCALEDEF} -i ru_RU -f UTF-8 ${dir}/ru_RU.UTF-8
      VERBATIM)
    add_custom_target(nolt_russian_locale ALL DEPENDS ${dir}/ru_RU.UTF-8/LC_CTYPE)
  endif()
  set(${var} ENVIRONMENT LOCPATH=${dir} LC_ALL=ru_RU.UTF-8 PARENT_SCOPE)
endfunction()

# nolt_add_subfolders([FIRST <folders>...])
# Adds every folder directly below the current source folder: those under
# FIRST in the order given, then the others in name order. Each must have its
# own CMakeLists.txt. A folder without one stops the configure, naming it,
# rather than being left out of the build unseen. The walk is redone on every
# build, so a new folder takes part without a manual re-configure.
function(nolt_add_subfolders)
  cmake_parse_arguments(S "" "" "FIRST" ${ARGN})
  file(GLOB entries CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  set(others)
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${entry}
       AND NOT entry IN_LIST S_FIRST)
      list(APPEND others ${entry})
    endif()
  endforeach()
  list(SORT others)
  file(RELATIVE_PATH here ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(dir IN LISTS S_FIRST others)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      message(FATAL_ERROR "${here}/${dir}/ has no CMakeLists.txt: every folder in ${here}/ "
                          "defines its own targets (see ${here}/CMakeLists.txt)")
    endif()
    add_subdirectory(${dir})
  endforeach()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/NoltEmbed.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/NoltResources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/NoltAuthenticode.cmake)
