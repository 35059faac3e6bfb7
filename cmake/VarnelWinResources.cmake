# varnel_add_win_resources(TARGET CONFIG file): the Windows resources of a
# program (version block, icon group, manifest), their texts taken from the
# configuration document compiled into that program, so that the version
# block and the compiled-in record cannot disagree.
function(varnel_add_win_resources target)
  cmake_parse_arguments(arg "" "CONFIG" "" ${ARGN})
  file(READ "${arg_CONFIG}" _config)
  string(JSON _product GET "${_config}" productName)
  string(JSON _version GET "${_config}" version)
  string(JSON _company GET "${_config}" package companyName)

  # The fixed version fields hold four numbers; a pre-release or build suffix
  # has no place there, so only a plain major.minor.patch is accepted.
  if(NOT _version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "version '${_version}' in ${arg_CONFIG} is not major.minor.patch; the Windows version block needs that form")
  endif()
  foreach(_part 1 2 3)
    if(CMAKE_MATCH_${_part} GREATER 65535)
      message(FATAL_ERROR "version '${_version}' has a part above 65535, which the Windows version block cannot hold")
    endif()
  endforeach()
  set(VARNEL_RC_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")

  foreach(_text _product _version _company)
    if(${_text} MATCHES "[\"\\\\]" OR ${_text} STREQUAL "")
      message(FATAL_ERROR "${_text} ('${${_text}}') is empty or holds a quote or backslash; fix ${arg_CONFIG}")
    endif()
  endforeach()

  set(VARNEL_RC_PRODUCT "${_product}")
  set(VARNEL_RC_VERSION "${_version}")
  set(VARNEL_RC_COMPANY "${_company}")
  set(VARNEL_RC_ICON "${PROJECT_SOURCE_DIR}/icons/icon.ico")
  set(VARNEL_RC_MANIFEST "${PROJECT_SOURCE_DIR}/src/app/win/varnel.manifest")
  set(_rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
  configure_file("${PROJECT_SOURCE_DIR}/src/app/win/varnel.rc.in" "${_rc}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${arg_CONFIG}")

  # windres reports no dependencies, so name the files it reads.
  set_source_files_properties("${_rc}" PROPERTIES OBJECT_DEPENDS "${VARNEL_RC_ICON};${VARNEL_RC_MANIFEST}")
  target_sources(${target} PRIVATE "${_rc}")
  # A GUI program: no console window opens with it.
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
endfunction()
