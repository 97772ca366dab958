# cmake -DSOURCE_DIR=<checkout> -DWORK_DIR=<scratch> -DGENERATOR=<generator> -P gui_switch_check.cmake
# Configures the project with -DMIROVELL_BUILD_GUI=OFF and checks that the generated build holds
# the console program and no target or test of the graphical program.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR} -DMIROVELL_BUILD_GUI=OFF
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring without the GUI failed:\n${out}\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} --target help OUTPUT_VARIABLE targets RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "listing the targets failed")
endif()
if(NOT targets MATCHES "(^|\n)mirovell: ")
  message(FATAL_ERROR "no console program among the targets:\n${targets}")
endif()
# The program, its library and QML plugin, and its tests (all named after the GUI).
string(REGEX MATCHALL "(^|\n)(MIROVELL-GUI|mirovell_gui[a-z_]*|gui_[a-z_]+|gui/[a-z_]+|tests/gui/[a-z_]+): " gui "${targets}")
if(gui)
  message(FATAL_ERROR "targets of the graphical program without the GUI:${gui}")
endif()
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR} -N -R "^gui_" OUTPUT_VARIABLE tests)
if(NOT tests MATCHES "Total Tests: 0")
  message(FATAL_ERROR "tests of the graphical program without the GUI:\n${tests}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "GUI switch check passed")
