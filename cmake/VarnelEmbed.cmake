# Build-time embedding of files into the program.
#
# varnel_embed is a host tool. In a native build it is one of our targets; in
# a cross build it must run on the build machine, so it is built by a nested
# native project.

if(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(_tools_bin "${CMAKE_BINARY_DIR}/host-tools/bin")
  ExternalProject_Add(varnel_host_tools
    SOURCE_DIR "${PROJECT_SOURCE_DIR}/tools"
    BINARY_DIR "${CMAKE_BINARY_DIR}/host-tools/build"
    CMAKE_ARGS -G Ninja -DCMAKE_BUILD_TYPE=Release
               "-DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${_tools_bin}"
               -DCMAKE_TOOLCHAIN_FILE=
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS "${_tools_bin}/varnel_embed")
  set(VARNEL_EMBED_TOOL "${_tools_bin}/varnel_embed")
  set(VARNEL_EMBED_DEPENDS varnel_host_tools)
else()
  add_subdirectory("${PROJECT_SOURCE_DIR}/tools" "${CMAKE_BINARY_DIR}/tools")
  set(VARNEL_EMBED_TOOL "$<TARGET_FILE:varnel_embed>")
  set(VARNEL_EMBED_DEPENDS varnel_embed)
endif()

# varnel_embed_texts(OUTPUT out.cpp NAMESPACE ns SYMBOLS name1 file1 name2 file2 ...)
# writes a source file that defines `std::string_view ns::nameN()` with the
# exact bytes of fileN.
function(varnel_embed_texts)
  cmake_parse_arguments(arg "" "OUTPUT;NAMESPACE" "SYMBOLS" ${ARGN})
  set(files)
  set(pairs ${arg_SYMBOLS})
  while(pairs)
    list(POP_FRONT pairs _name _file)
    list(APPEND files "${_file}")
  endwhile()
  add_custom_command(OUTPUT "${arg_OUTPUT}"
    COMMAND "${VARNEL_EMBED_TOOL}" text "${arg_OUTPUT}" "${arg_NAMESPACE}" ${arg_SYMBOLS}
    DEPENDS ${files} ${VARNEL_EMBED_DEPENDS}
    COMMENT "Embedding ${arg_NAMESPACE} texts"
    VERBATIM)
endfunction()

# varnel_embed_assets(OUTPUT out.cpp DIR folder [DEPENDS files...]) writes a
# source file with the folder's files Brotli-compressed; the tool writes a
# depfile listing every file it read, so adding or changing an asset
# rebuilds the store. DEPENDS names files that the build itself puts into
# the folder, so that they are there before the first embedding.
function(varnel_embed_assets)
  cmake_parse_arguments(arg "" "OUTPUT;DIR" "DEPENDS" ${ARGN})
  add_custom_command(OUTPUT "${arg_OUTPUT}"
    COMMAND "${VARNEL_EMBED_TOOL}" assets "${arg_OUTPUT}" "${arg_DIR}" "${arg_OUTPUT}.d"
    DEPFILE "${arg_OUTPUT}.d"
    DEPENDS ${VARNEL_EMBED_DEPENDS} ${arg_DEPENDS}
    COMMENT "Compressing the asset store from ${arg_DIR}"
    VERBATIM)
endfunction()

# varnel_add_app_data(NAME CONFIG file [FRONTEND folder] [DEPENDS files...])
# makes a library with one compiled-in configuration document, the window
# icon and (where Brotli is available) the asset store of a frontend folder.
# The core libraries only declare these symbols; each program links exactly
# one data library, which is how the product, the end-to-end tests and the
# demo carry different configurations in one build. FRONTEND defaults to the
# document's build.frontendDist, relative to the document; DEPENDS names
# files the build adds to that folder.
function(varnel_add_app_data name)
  cmake_parse_arguments(arg "" "CONFIG;FRONTEND" "DEPENDS" ${ARGN})
  get_filename_component(_config "${arg_CONFIG}" ABSOLUTE)
  if(arg_FRONTEND)
    get_filename_component(_frontend "${arg_FRONTEND}" ABSOLUTE)
  else()
    varnel_frontend_of("${_config}" _frontend)
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_config}")

  set(_out "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  varnel_embed_texts(OUTPUT "${_out}_config.cpp" NAMESPACE varnel::embedded
    SYMBOLS config_document "${_config}"
            window_icon_rgba "${PROJECT_SOURCE_DIR}/icons/window-icon.rgba")
  set(_sources "${_out}_config.cpp")
  if(VARNEL_HAVE_brotlidec)
    varnel_embed_assets(OUTPUT "${_out}_assets.cpp" DIR "${_frontend}" DEPENDS ${arg_DEPENDS})
    list(APPEND _sources "${_out}_assets.cpp")
  endif()
  # Object files, so they link in whatever the order of the libraries.
  add_library(${name} OBJECT ${_sources})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src")
endfunction()
