# Builds the page (cmake -P): frontend/ -> frontend/dist. Installing the
# page's packages is scripts/setup.sh's job (npm ci); this only checks.
#   -DPAGE_DIR=<frontend folder> -DNPM=<npm program> -DSTAMP=<file to touch>
if(NOT EXISTS "${PAGE_DIR}/node_modules/.bin/vite")
  message(FATAL_ERROR "The page's packages are not installed: run scripts/setup.sh "
                      "(it runs npm ci in ${PAGE_DIR}).")
endif()
execute_process(COMMAND "${NPM}" run --silent build
                WORKING_DIRECTORY "${PAGE_DIR}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Building the page failed (npm run build in ${PAGE_DIR}).")
endif()
file(TOUCH "${STAMP}")
