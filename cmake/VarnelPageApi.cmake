# The page API module (page-api/): a TypeScript ES module that the test
# pages and the demo's web application import. Its compiler comes from the
# npm registry, pinned by the module's package-lock.json, and is installed
# once per build folder (stamped by npm's own record of the install); the
# module is compiled into the build folder. Only targets that embed or
# serve the module depend on it, so the product's program builds without
# Node.js or the registry.

# varnel_page_api(OUT_DIST): defines the target varnel_page_api once and
# sets OUT_DIST to the folder that holds the compiled module (index.js and
# its declaration files).
function(varnel_page_api out_dist)
  set(_dist "${CMAKE_BINARY_DIR}/page-api/dist")
  set(${out_dist} "${_dist}" PARENT_SCOPE)
  if(TARGET varnel_page_api)
    return()
  endif()
  find_program(VARNEL_NODE node REQUIRED)
  find_program(VARNEL_NPM npm REQUIRED)
  set(_src "${PROJECT_SOURCE_DIR}/page-api")
  set(_tools "${CMAKE_BINARY_DIR}/page-api/tools")
  file(MAKE_DIRECTORY "${_tools}")
  set(_installed "${_tools}/node_modules/.package-lock.json")
  add_custom_command(OUTPUT "${_installed}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${_src}/package.json" "${_src}/package-lock.json" "${_tools}/"
    COMMAND "${VARNEL_NPM}" ci --ignore-scripts --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY "${_tools}"
    DEPENDS "${_src}/package.json" "${_src}/package-lock.json"
    COMMENT "Installing the page API's compiler (npm ci)"
    VERBATIM)
  file(GLOB _sources CONFIGURE_DEPENDS "${_src}/src/*.ts")
  add_custom_command(OUTPUT "${_dist}/index.js" "${_dist}/index.d.ts"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${_dist}"
    COMMAND "${VARNEL_NODE}" "${_tools}/node_modules/typescript/bin/tsc" -p "${_src}/tsconfig.json"
            --outDir "${_dist}"
    DEPENDS ${_sources} "${_src}/tsconfig.json" "${_installed}"
    COMMENT "Compiling the page API"
    VERBATIM)
  add_custom_target(varnel_page_api DEPENDS "${_dist}/index.js")
endfunction()

# varnel_copy_page_api(FOLDER OUT_FILE): copies the compiled module into
# FOLDER at build time; OUT_FILE names a file of the copy to depend on.
function(varnel_copy_page_api folder out_file)
  varnel_page_api(_dist)
  add_custom_command(OUTPUT "${folder}/index.js"
    COMMAND "${CMAKE_COMMAND}" -E copy_directory "${_dist}" "${folder}"
    DEPENDS varnel_page_api "${_dist}/index.js"
    COMMENT "Copying the page API into ${folder}"
    VERBATIM)
  set(${out_file} "${folder}/index.js" PARENT_SCOPE)
endfunction()
