# Writes one ctest entry for each test that a GoogleTest program lists
# (cmake -P, after each build of the program; pelmo_test_each_case in
# tests/CMakeLists.txt sets it up). An entry is named PREFIX and the test's
# name without its suite, and runs that test alone. Disabled tests get none.
#   -DPROGRAM=<test program> -DPREFIX=<name prefix> -DOUTPUT=<file to write>
# The file it writes sets ${OUTPUT_NAMES} (-DOUTPUT_NAMES=<variable>) to the
# entries' names, for their properties.

cmake_minimum_required(VERSION 3.25)

# Listing runs no test: what a sanitizer would find at its exit says nothing.
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors
                RESULT_VARIABLE result
                TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}${errors}")
endif()

# "Suite." on a line, then each of its tests on a line indented by two
# spaces; a parameterised one is followed by a "# ..." comment.
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(names "")
set(script "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)$")
    set(test "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_" OR test MATCHES "^DISABLED_")
      continue()
    endif()
    set(name "${PREFIX}${test}")
    if(name IN_LIST names)
      message(FATAL_ERROR "${PROGRAM} has two tests named ${test}: each needs a name of its own for its ctest entry")
    endif()
    list(APPEND names "${name}")
    string(APPEND script "add_test([==[${name}]==] [==[${PROGRAM}]==] --gtest_brief=1 [==[--gtest_filter=${suite}.${test}]==])\n")
  endif()
endforeach()
if(NOT names)
  message(FATAL_ERROR "${PROGRAM} lists no test")
endif()
string(APPEND script "set(${OUTPUT_NAMES} [==[${names}]==])\n")
file(WRITE "${OUTPUT}" "${script}")
