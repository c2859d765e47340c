# The launcher behind a line-based shell on stdin and stdout, for scripts and
# integration tests; it needs no display.
add_executable(pelmo-ruvo-headless headless_main.cc)
target_link_libraries(pelmo-ruvo-headless PRIVATE pelmo_core)
set_target_properties(pelmo-ruvo-headless PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
pelmo_target(pelmo-ruvo-headless)
