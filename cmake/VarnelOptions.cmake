# Every option of ours carries the VARNEL_ prefix and is checked here, so a
# wrong value stops the configure step with a message instead of a strange
# build later.

set(VARNEL_CONFIG_FILE "${PROJECT_SOURCE_DIR}/src/varnel.conf.json" CACHE FILEPATH
    "Configuration document compiled into the program")
set(VARNEL_FRONTEND_DIR "" CACHE PATH
    "Folder embedded as the asset store; empty means the configuration's frontend folder")
option(VARNEL_BUILD_TESTS "Build the test suite" ON)
option(VARNEL_BUILD_BENCHMARKS "Build the benchmarks" OFF)
option(VARNEL_BUILD_FUZZERS "Build the libFuzzer targets (clang; the fuzz preset)" OFF)
option(VARNEL_WARNINGS_AS_ERRORS "Treat compiler warnings in our own code as errors" OFF)

# The WebView2 binary-interface fact sheet the stand-in runtime's table is
# checked against, where it is at hand (beside the repository).
get_filename_component(_varnel_sheet "${PROJECT_SOURCE_DIR}/../shared/platform/webview2-abi.md" ABSOLUTE)
set(VARNEL_WEBVIEW2_FACT_SHEET "${_varnel_sheet}" CACHE FILEPATH "The WebView2 binary-interface fact sheet")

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

include(VarnelIdentifier)
file(READ "${VARNEL_CONFIG_FILE}" _varnel_config_text)
string(JSON _varnel_identifier ERROR_VARIABLE _error GET "${_varnel_config_text}" identifier)
if(_error)
  message(FATAL_ERROR "${VARNEL_CONFIG_FILE} has no identifier: ${_error}")
endif()
varnel_identifier_problem("${_varnel_identifier}" _problem)
if(_problem)
  message(FATAL_ERROR "identifier in ${VARNEL_CONFIG_FILE}: ${_problem}")
endif()

# varnel_frontend_of(config out_var): the folder a configuration document
# names in build.frontendDist, relative to the document's own folder.
function(varnel_frontend_of config out_var)
  file(READ "${config}" _text)
  string(JSON _dist ERROR_VARIABLE _error GET "${_text}" build frontendDist)
  if(_error)
    message(FATAL_ERROR "${config} has no build.frontendDist: ${_error}")
  endif()
  get_filename_component(_dir "${config}" DIRECTORY)
  get_filename_component(_folder "${_dist}" ABSOLUTE BASE_DIR "${_dir}")
  set(${out_var} "${_folder}" PARENT_SCOPE)
endfunction()

# The frontend folder is the configuration's, unless VARNEL_FRONTEND_DIR
# overrides it.
if(VARNEL_FRONTEND_DIR STREQUAL "")
  varnel_frontend_of("${VARNEL_CONFIG_FILE}" VARNEL_FRONTEND_PATH)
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
