# Runs in script mode (cmake -P) as one build step: installs the front end's
# packages when they are missing or the lock file changed, then builds the page
# into ui/dist and touches STAMP.
#   -DUI_DIR=<source>/ui -DNPM=<npm> -DNPX=<npx> -DSTAMP=<file>

set(lock "${UI_DIR}/package-lock.json")
set(installed "${UI_DIR}/node_modules/.package-lock.json")
set(lock_copy "${UI_DIR}/node_modules/.tavrin-installed-lock.json")

set(need_install FALSE)
if(NOT EXISTS "${installed}" OR NOT EXISTS "${lock_copy}")
  set(need_install TRUE)
else()
  file(SHA256 "${lock}" lock_hash)
  file(SHA256 "${lock_copy}" copy_hash)
  if(NOT lock_hash STREQUAL copy_hash)
    set(need_install TRUE)
  endif()
endif()

if(need_install)
  message(STATUS "Installing the front end's packages (npm ci)")
  execute_process(
    COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY "${UI_DIR}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR} (${rc})")
  endif()
  file(COPY_FILE "${lock}" "${lock_copy}")
endif()

execute_process(
  COMMAND "${NPX}" --no-install vite build --logLevel warn
  WORKING_DIRECTORY "${UI_DIR}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the front-end build failed (${rc})")
endif()
file(TOUCH "${STAMP}")
