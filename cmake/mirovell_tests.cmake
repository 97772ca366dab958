# The functions that add the GoogleTest executables (tests/ and its folders use them).

# Every library a test names must be a target: a misspelt name stops the configuration instead of
# being left out (or left to the linker as a file name). Libraries of the system come as imported
# targets (Namespace::name); the property below holds the tests' other target_link_libraries
# calls to the same rule when the build system is generated.
set(CMAKE_LINK_LIBRARIES_ONLY_TARGETS ON)

# mirovell_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One executable per test file; every TEST is registered with CTest on its own.
function(mirovell_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  foreach(lib ${T_LIBS})
    if(NOT TARGET ${lib})
      message(FATAL_ERROR "mirovell_add_test(${name}): no library target named '${lib}'")
    endif()
  endforeach()
  add_executable(${name} ${T_SOURCES})
  # Every test may use the shared helpers (errors, names of cases, temporary folders, processes).
  target_link_libraries(${name} PRIVATE ${T_LIBS} mirovell_testsupport GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
      MIROVELL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      MIROVELL_BINARY_DIR="${CMAKE_BINARY_DIR}"
      MIROVELL_SHARED_DATA_DIR="${CMAKE_SOURCE_DIR}/../shared/data")
  # A case is listed by its own name: the parameter's printed value (raw bytes for a row
  # without a printer) stays out of the CTest name.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 600)
endfunction()

# mirovell_add_tests_in(<prefix> LIBS <targets...>): every *_test.cpp of the calling folder
# becomes the executable <prefix>_<file stem>.
function(mirovell_add_tests_in prefix)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    mirovell_add_test(${prefix}_${stem} SOURCES ${src} LIBS ${T_LIBS})
  endforeach()
endfunction()
