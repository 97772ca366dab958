# cmake -DSOURCE_DIR=<checkout> -DWORK_DIR=<scratch folder> -P git_revision_check.cmake
# The branch and commit cmake/git_revision.cmake reads: "unknown" in a folder that is no checkout
# and in a folder that merely lies inside one; the checkout's own in a checkout.
find_package(Git REQUIRED)
file(REMOVE_RECURSE ${WORK_DIR})

function(revision_of dir)
  set(MIROVELL_GIT_SOURCE_DIR ${dir})
  include(${SOURCE_DIR}/cmake/git_revision.cmake)
  set(branch ${MIROVELL_GIT_BRANCH} PARENT_SCOPE)
  set(commit ${MIROVELL_GIT_COMMIT} PARENT_SCOPE)
endfunction()

function(expect what actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}: '${actual}', expected '${expected}'")
  endif()
endfunction()

# No checkout (the scratch folder lies in the build folder; a build folder inside the checkout is
# the next case, so a plain folder is made outside it when the build lies inside).
string(RANDOM LENGTH 8 token)
set(plain /tmp/mirovell-git-check-${token})
file(MAKE_DIRECTORY ${plain})
revision_of(${plain})
expect("branch outside a checkout" "${branch}" "unknown")
expect("commit outside a checkout" "${commit}" "unknown")

# A folder inside the project's checkout, as an unpacked source tarball inside some repository.
revision_of(${SOURCE_DIR}/tests/cmake)
expect("branch of a folder inside a checkout" "${branch}" "unknown")
expect("commit of a folder inside a checkout" "${commit}" "unknown")

# A checkout of its own, on a named branch with one commit.
set(repo ${plain}/repo)
file(MAKE_DIRECTORY ${repo})
file(WRITE ${repo}/README "probe\n")
foreach(cmd "init;-q;-b;trunk" "add;README" "-c;user.name=probe;-c;user.email=probe@example.invalid;commit;-q;-m;probe")
  execute_process(COMMAND ${GIT_EXECUTABLE} ${cmd} WORKING_DIRECTORY ${repo} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE_RECURSE ${plain})
    message(FATAL_ERROR "git ${cmd} failed")
  endif()
endforeach()
execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD WORKING_DIRECTORY ${repo}
                OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE)
revision_of(${repo})
file(REMOVE_RECURSE ${plain})
expect("branch of a checkout" "${branch}" "trunk")
expect("commit of a checkout" "${commit}" "${head}")
message(STATUS "git revision check passed")
