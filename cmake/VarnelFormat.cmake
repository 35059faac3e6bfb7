# format-check: fails when a C++ file of ours differs from what .clang-format
# says; format: rewrites them. The files are those git tracks, so build
# trees and generated sources never count.
find_program(VARNEL_CLANG_FORMAT NAMES clang-format-19)
find_package(Git QUIET)
if(VARNEL_CLANG_FORMAT AND GIT_FOUND)
  set(_each_source "'${GIT_EXECUTABLE}' ls-files -z -- '*.cpp' '*.hpp' '*.h' '*.c' | xargs -0 '${VARNEL_CLANG_FORMAT}'")
  add_custom_target(format-check
    COMMAND sh -c "${_each_source} --dry-run --Werror"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    COMMENT "Checking the layout of every C++ file against .clang-format"
    VERBATIM)
  add_custom_target(format
    COMMAND sh -c "${_each_source} -i"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    COMMENT "Rewriting every C++ file to .clang-format's layout"
    VERBATIM)
endif()
