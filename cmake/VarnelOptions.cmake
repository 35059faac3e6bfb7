# Every option of ours carries the VARNEL_ prefix and is checked here, so a
# wrong value stops the configure step with a message instead of a strange
# build later.

set(VARNEL_CONFIG_FILE "${PROJECT_SOURCE_DIR}/src/varnel.conf.json" CACHE FILEPATH
    "Configuration document compiled into the program")
set(VARNEL_FRONTEND_DIR "" CACHE PATH
    "Folder embedded as the asset store; empty means the configuration's frontend folder")
option(VARNEL_BUILD_TESTS "Build the test suite" ON)
option(VARNEL_BUILD_BENCHMARKS "Build the benchmarks" OFF)
option(VARNEL_WARNINGS_AS_ERRORS "Treat compiler warnings in our own code as errors" OFF)

set(VARNEL_SANITIZE "none" CACHE STRING "Sanitizer instrumentation of our own code")
set_property(CACHE VARNEL_SANITIZE PROPERTY STRINGS none address thread)
set(_varnel_sanitizers none address thread)
if(NOT VARNEL_SANITIZE IN_LIST _varnel_sanitizers)
  message(FATAL_ERROR "VARNEL_SANITIZE is '${VARNEL_SANITIZE}'; set it to none, address or thread")
endif()

set(VARNEL_PACKAGE_KIND "nsis" CACHE STRING "How this build is packaged (reported to the update server)")
set_property(CACHE VARNEL_PACKAGE_KIND PROPERTY STRINGS nsis msi unknown)
set(_varnel_package_kinds nsis msi unknown)
if(NOT VARNEL_PACKAGE_KIND IN_LIST _varnel_package_kinds)
  message(FATAL_ERROR "VARNEL_PACKAGE_KIND is '${VARNEL_PACKAGE_KIND}'; set it to nsis, msi or unknown")
endif()

if(NOT EXISTS "${VARNEL_CONFIG_FILE}")
  message(FATAL_ERROR "VARNEL_CONFIG_FILE '${VARNEL_CONFIG_FILE}' does not exist; point it at a configuration document")
endif()

# The frontend folder is named by the configuration, relative to the
# configuration's own folder, unless VARNEL_FRONTEND_DIR overrides it.
if(VARNEL_FRONTEND_DIR STREQUAL "")
  file(READ "${VARNEL_CONFIG_FILE}" _varnel_config_text)
  string(JSON _varnel_frontend ERROR_VARIABLE _varnel_json_error GET "${_varnel_config_text}" build frontendDist)
  if(_varnel_json_error)
    message(FATAL_ERROR "${VARNEL_CONFIG_FILE} has no build.frontendDist: ${_varnel_json_error}")
  endif()
  get_filename_component(_varnel_config_dir "${VARNEL_CONFIG_FILE}" DIRECTORY)
  get_filename_component(VARNEL_FRONTEND_PATH "${_varnel_frontend}" ABSOLUTE BASE_DIR "${_varnel_config_dir}")
else()
  get_filename_component(VARNEL_FRONTEND_PATH "${VARNEL_FRONTEND_DIR}" ABSOLUTE)
endif()
if(NOT IS_DIRECTORY "${VARNEL_FRONTEND_PATH}")
  message(FATAL_ERROR "frontend folder '${VARNEL_FRONTEND_PATH}' does not exist; check build.frontendDist or VARNEL_FRONTEND_DIR")
endif()

if(WIN32)
  set(VARNEL_PLATFORM "win")
else()
  set(VARNEL_PLATFORM "linux")
endif()
