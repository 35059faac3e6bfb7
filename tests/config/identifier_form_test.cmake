# The identifier check the configure step runs on the configuration
# document, one row per case: cmake -DVARNEL_SOURCE_DIR=... -P this file.
include("${VARNEL_SOURCE_DIR}/cmake/VarnelIdentifier.cmake")

# identifier|the start of the problem, or "ok"
set(_cases
  "net.brimdal.varnel|ok"
  "net.brimdal.varnel.e2e|ok"
  "com.example-corp.app2|ok"
  "io.x|ok"
  # Regression: "." and ".." were accepted, and the uninstaller's "also
  # delete the data" then removed Local AppData itself or its parent.
  ".|'.' is not in reverse-domain form"
  "..|'..' is not in reverse-domain form"
  "varnel|'varnel' is not in reverse-domain form"
  "net..varnel|'net..varnel' is not in reverse-domain form"
  "net.brimdal.|'net.brimdal.' is not in reverse-domain form"
  ".net.brimdal|'.net.brimdal' is not in reverse-domain form"
  "net.-brimdal|'net.-brimdal' is not in reverse-domain form"
  "net.brimdal-|'net.brimdal-' is not in reverse-domain form"
  "net.brim dal|'net.brim dal' is not in reverse-domain form"
  "net.brimdal\\varnel|'net.brimdal\\varnel' is not in reverse-domain form"
  "net.brimdal/../x|'net.brimdal/../x' is not in reverse-domain form"
  "net.brim_dal|'net.brim_dal' is not in reverse-domain form"
  "net.brimdäl|'net.brimdäl' is not in reverse-domain form"
  "|'' is not in reverse-domain form"
  "CON.example|'CON.example' begins with the Windows device name 'con'"
  "lpt1.example|'lpt1.example' begins with the Windows device name 'lpt1'"
  "example.con|ok")
set(_failures 0)
foreach(_case IN LISTS _cases)
  string(FIND "${_case}" "|" _bar)
  string(SUBSTRING "${_case}" 0 ${_bar} _identifier)
  math(EXPR _rest "${_bar} + 1")
  string(SUBSTRING "${_case}" ${_rest} -1 _expected)
  varnel_identifier_problem("${_identifier}" _problem)
  if(_expected STREQUAL "ok")
    if(NOT _problem STREQUAL "")
      message(SEND_ERROR "'${_identifier}': refused with \"${_problem}\", expected it accepted")
      math(EXPR _failures "${_failures} + 1")
    endif()
  else()
    string(FIND "${_problem}" "${_expected}" _at)
    if(NOT _at EQUAL 0)
      message(SEND_ERROR "'${_identifier}': got \"${_problem}\", expected it to start with \"${_expected}\"")
      math(EXPR _failures "${_failures} + 1")
    endif()
  endif()
endforeach()
list(LENGTH _cases _count)
message(STATUS "${_count} identifiers, ${_failures} failed")
