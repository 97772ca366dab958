# cmake -DSOURCE_DIR=<checkout> -DWORK_DIR=<scratch> -DGENERATOR=<generator> -P gui_switch_check.cmake
# Configures the project with -DMIROVELL_BUILD_GUI=OFF and checks that the generated build holds
# the console program and no target or test of the graphical program. The targets are asked of
# CMake's file API, which answers alike for every generator (the listing of the `help` target is
# Ninja's or Make's own).
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
set(api ${WORK_DIR}/.cmake/api/v1)
file(WRITE ${api}/query/codemodel-v2 "")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR} -DMIROVELL_BUILD_GUI=OFF
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring without the GUI failed:\n${out}\n${err}")
endif()

file(GLOB index ${api}/reply/index-*.json)
list(LENGTH index found)
if(NOT found EQUAL 1)
  message(FATAL_ERROR "the file API wrote ${found} reply indexes, not one: ${index}")
endif()
file(READ ${index} indexText)
string(JSON modelFile GET "${indexText}" reply codemodel-v2 jsonFile)
file(READ ${api}/reply/${modelFile} model)
string(JSON count LENGTH "${model}" configurations 0 targets)
set(targets "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${model}" configurations 0 targets ${i} name)
  list(APPEND targets ${name})
endforeach()

if(NOT "mirovell" IN_LIST targets)
  message(FATAL_ERROR "no console program among the targets: ${targets}")
endif()
# The program, its library and QML plugin, and its tests (all named after the GUI).
set(gui ${targets})
list(FILTER gui INCLUDE REGEX "^(MIROVELL-GUI|mirovell_gui[a-z_]*|gui_[a-z_]+)$")
if(gui)
  message(FATAL_ERROR "targets of the graphical program without the GUI: ${gui}")
endif()
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR} -N -R "^gui_" OUTPUT_VARIABLE tests)
if(NOT tests MATCHES "Total Tests: 0")
  message(FATAL_ERROR "tests of the graphical program without the GUI:\n${tests}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "GUI switch check passed")
