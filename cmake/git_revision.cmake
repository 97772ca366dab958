# MIROVELL_GIT_BRANCH and MIROVELL_GIT_COMMIT: the branch and the abbreviated commit of the git
# checkout the build is configured from. Outside a checkout of this project (a source tarball, no
# git, or a source folder that merely lies inside another repository) both are "unknown"; so is
# the branch of a detached HEAD. Read once per configuration.
# MIROVELL_GIT_SOURCE_DIR, the folder asked, defaults to the source folder.
if(NOT DEFINED MIROVELL_GIT_SOURCE_DIR)
  set(MIROVELL_GIT_SOURCE_DIR ${CMAKE_SOURCE_DIR})
endif()
set(MIROVELL_GIT_BRANCH "unknown")
set(MIROVELL_GIT_COMMIT "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
                  WORKING_DIRECTORY ${MIROVELL_GIT_SOURCE_DIR} RESULT_VARIABLE git_rc
                  OUTPUT_VARIABLE git_top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(git_rc EQUAL 0 AND NOT git_top STREQUAL "")
    file(REAL_PATH "${git_top}" git_top)
    file(REAL_PATH "${MIROVELL_GIT_SOURCE_DIR}" git_source)
    if(git_top STREQUAL git_source)
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
                      WORKING_DIRECTORY ${MIROVELL_GIT_SOURCE_DIR} RESULT_VARIABLE git_rc
                      OUTPUT_VARIABLE git_commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(git_rc EQUAL 0 AND NOT git_commit STREQUAL "")
        set(MIROVELL_GIT_COMMIT "${git_commit}")
      endif()
      execute_process(COMMAND ${GIT_EXECUTABLE} symbolic-ref --short -q HEAD
                      WORKING_DIRECTORY ${MIROVELL_GIT_SOURCE_DIR} RESULT_VARIABLE git_rc
                      OUTPUT_VARIABLE git_branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(git_rc EQUAL 0 AND NOT git_branch STREQUAL "")
        set(MIROVELL_GIT_BRANCH "${git_branch}")
      endif()
    endif()
  endif()
endif()
