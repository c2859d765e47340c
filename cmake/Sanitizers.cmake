# A sanitized build, in a build folder of its own (CMakePresets.json):
# "address,undefined" for the test command's second run, "thread" for
# scripts/sanitize.sh. Every target built here is instrumented, so the child
# programs the tests start (the headless launcher, quillet, the fake game and
# the helpers) are sanitized too.
set(PELMO_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread (empty: none)")
set(PELMO_SANITIZER_REPORTS ${PROJECT_BINARY_DIR}/sanitizer-reports)

if(PELMO_SANITIZE)
  set(PELMO_SANITIZE_FLAGS -fsanitize=${PELMO_SANITIZE} -fno-omit-frame-pointer)
  if(PELMO_SANITIZE MATCHES "undefined")
    # An undefined-behaviour report ends the program, so no test passes over it.
    list(APPEND PELMO_SANITIZE_FLAGS -fno-sanitize-recover=undefined)
  endif()
  if(PELMO_SANITIZE MATCHES "address")
    # g++ 12 takes instrumented moves (Asio's coroutine results, std::regex's
    # std::function states) for reads of uninitialised values.
    list(APPEND PELMO_WARNINGS -Wno-maybe-uninitialized)
  endif()
  if(PELMO_SANITIZE MATCHES "thread")
    # g++ warns that ThreadSanitizer does not model Asio's atomic_thread_fence,
    # and the instrumented code makes nlohmann's iterators look like null
    # dereferences to the optimiser: neither is a fault of ours.
    list(APPEND PELMO_WARNINGS -Wno-tsan -Wno-null-dereference)
  endif()
  # Our C++ under AddressSanitizer and UndefinedBehaviorSanitizer at -O0: the
  # instrumented files take half the time to compile as at -O1 (the
  # undefined-behaviour checks are what the optimiser spends it on), which
  # is most of what the stage adds to the test command, and the tests run
  # about as fast. ThreadSanitizer wants -O1 to run at a bearable speed. The
  # C files (BLAKE3's portable code) stay at -O1 either way: few to build,
  # and they hash every test's files. Line tables only (-g1) are enough for
  # the reports' stacks.
  if(PELMO_SANITIZE MATCHES "thread")
    set(default_level -O1)
  else()
    set(default_level -O0)
  endif()
  set(PELMO_SANITIZE_CXX_OPT "${default_level};-g1" CACHE STRING
    "Optimisation and debug flags of the sanitized C++")
  add_compile_options(
    "$<$<COMPILE_LANGUAGE:C,CXX>:${PELMO_SANITIZE_FLAGS}>"
    "$<$<COMPILE_LANGUAGE:CXX>:${PELMO_SANITIZE_CXX_OPT}>"
    "$<$<COMPILE_LANGUAGE:C>:-O1;-g1>")
  add_link_options(${PELMO_SANITIZE_FLAGS})
  if(PELMO_SANITIZE MATCHES "address" AND PELMO_SANITIZE MATCHES "undefined"
     AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ links the two runtimes as two shared libraries, and the undefined-
    # behaviour one's setting of its report file binds to the address one's:
    # its reports would reach standard error only, unseen when a test starts
    # a child with its standard error on a pipe or /dev/null. Linked into
    # each program, every runtime keeps its own report file.
    add_link_options(-static-libasan -static-libubsan)
  endif()
  if(PELMO_SANITIZE MATCHES "address")
    # An instrumented program carries millions of relocations (the
    # sanitizers' records of every global and check), which the loader
    # applies at each start of a position-independent one: about 0.3 s, for
    # every helper, launcher and hasher a test starts. Linked at a fixed
    # address it has none to apply.
    add_link_options(-no-pie)
  endif()
endif()

# The sanitizers' settings for the given tests, handed on to every child
# program through the environment. Reports go to files in
# sanitizer-reports/ as well as making the program fail, so that a report
# from a child whose exit status a test does not look at still fails the run
# (scripts/sanitizer-reports.sh reads the folder, and judges a report by
# whether it lies in our code: ThreadSanitizer, which goes on after a report,
# leaves that to it instead of failing the program). An undefined-behaviour
# report also ends the program. LEAKS OFF for programs that load GTK and
# WebKit, which keep their allocations until exit by design.
function(pelmo_sanitized_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "LEAKS" "TESTS")
  pelmo_sanitizer_environment(env LEAKS ${arg_LEAKS})
  if(env)
    set_property(TEST ${arg_TESTS} APPEND PROPERTY ENVIRONMENT ${env})
  endif()
endfunction()

# Those settings as a list of VARIABLE=value in `out` (empty when the build
# is not sanitized), for tests that are only listed when their program is
# built (pelmo_test_each_case).
function(pelmo_sanitizer_environment out)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LEAKS" "")
  if(NOT PELMO_SANITIZE)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  set(supp ${PROJECT_SOURCE_DIR}/tests/sanitizers)
  set(leaks 1)
  if(arg_LEAKS STREQUAL "OFF")
    set(leaks 0)
  endif()
  set(${out}
    "ASAN_OPTIONS=detect_leaks=${leaks}:log_path=${PELMO_SANITIZER_REPORTS}/asan:log_exe_name=1"
    "LSAN_OPTIONS=suppressions=${supp}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=${PELMO_SANITIZER_REPORTS}/ubsan:log_exe_name=1"
    "TSAN_OPTIONS=suppressions=${supp}/tsan.supp:halt_on_error=0:exitcode=0:second_deadlock_stack=1:log_path=${PELMO_SANITIZER_REPORTS}/tsan:log_exe_name=1"
    PARENT_SCOPE)
endfunction()
