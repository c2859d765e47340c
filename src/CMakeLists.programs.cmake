# The launcher behind a line-based shell on stdin and stdout, for scripts and
# integration tests; it needs no display.
add_executable(pelmo-ruvo-headless headless_main.cc)
target_link_libraries(pelmo-ruvo-headless PRIVATE pelmo_core)
set_target_properties(pelmo-ruvo-headless PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
pelmo_target(pelmo-ruvo-headless)

# ---------------------------------------------------------------------------
# The windowed program: the embedded page and the GTK + WebKitGTK shell.
# ---------------------------------------------------------------------------
if(PELMO_BUILD_GUI)
  find_program(NPM npm REQUIRED)
  set(PELMO_PAGE_DIR ${CMAKE_SOURCE_DIR}/frontend)
  set(PELMO_PAGE_OUT ${CMAKE_BINARY_DIR}/page)
  file(GLOB_RECURSE PELMO_PAGE_SOURCES CONFIGURE_DEPENDS ${PELMO_PAGE_DIR}/src/* ${PELMO_PAGE_DIR}/public/*)
  # A second build folder of the same checkout (the sanitized one) can embed
  # the page another folder built instead of building it again.
  set(PELMO_PAGE_FROM "" CACHE PATH "A build folder of this checkout whose page build to embed (empty: build it here)")
  if(PELMO_PAGE_FROM)
    set(PELMO_PAGE_STAMP ${PELMO_PAGE_FROM}/page/dist.stamp)
  else()
    set(PELMO_PAGE_STAMP ${PELMO_PAGE_OUT}/dist.stamp)
    add_custom_command(
      OUTPUT ${PELMO_PAGE_STAMP}
      COMMAND ${CMAKE_COMMAND} -DPAGE_DIR=${PELMO_PAGE_DIR} -DNPM=${NPM} -DSTAMP=${PELMO_PAGE_STAMP}
              -P ${CMAKE_SOURCE_DIR}/cmake/BuildPage.cmake
      DEPENDS ${PELMO_PAGE_SOURCES} ${PELMO_PAGE_DIR}/index.html ${PELMO_PAGE_DIR}/package.json
              ${PELMO_PAGE_DIR}/package-lock.json ${PELMO_PAGE_DIR}/vite.config.ts ${PELMO_PAGE_DIR}/tsconfig.json
              ${CMAKE_SOURCE_DIR}/cmake/BuildPage.cmake
      COMMENT "Building the page (frontend/dist)"
      VERBATIM)
  endif()

  # Build-time tool: frontend/dist -> the compiled-in asset table.
  add_executable(embed_page web/embed_page_main.cc)
  target_link_libraries(embed_page PRIVATE PkgConfig::BROTLI)
  pelmo_target(embed_page)

  add_custom_command(
    OUTPUT ${PELMO_PAGE_OUT}/page_assets.cc ${PELMO_PAGE_OUT}/page_assets.S
    COMMAND embed_page ${PELMO_PAGE_DIR}/dist ${PELMO_PAGE_OUT}
    DEPENDS ${PELMO_PAGE_STAMP} embed_page
    COMMENT "Embedding the page"
    VERBATIM)
  add_library(pelmo_page_assets STATIC ${PELMO_PAGE_OUT}/page_assets.cc ${PELMO_PAGE_OUT}/page_assets.S)
  target_link_libraries(pelmo_page_assets PUBLIC pelmo_core)
  pelmo_target(pelmo_page_assets)

  file(GLOB PELMO_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/platform/gtk/*.cc)
  add_library(pelmo_gtk_shell STATIC ${PELMO_GTK_SOURCES})
  target_link_libraries(pelmo_gtk_shell PUBLIC pelmo_core PkgConfig::WEBKIT)
  # A development build lets a page flow serve page files of its own.
  if(PELMO_DEVELOPMENT_BUILD)
    target_compile_definitions(pelmo_gtk_shell PRIVATE PELMO_DEVELOPMENT_BUILD)
  endif()
  pelmo_target(pelmo_gtk_shell)

  add_executable(pelmo-ruvo main.cc)
  target_link_libraries(pelmo-ruvo PRIVATE pelmo_gtk_shell pelmo_page_assets pelmo_core)
  pelmo_target(pelmo-ruvo)
endif()
# --- end of the windowed program ---
