# The application identifier names folders on the user's machine: the web
# view's profile in Local AppData, which the uninstaller deletes with
# everything in it when the user asks, and the installers' registrations.
# So it must be a reverse-domain name and nothing else: at least two labels
# of ASCII letters, digits and hyphens, joined by dots, none empty, none
# starting or ending with a hyphen. "." or ".." would make that folder Local
# AppData itself or its parent, and a first label that is a DOS device name
# ("con.example") names a device on Windows, not a folder.

# varnel_identifier_problem(identifier out_var): sets out_var to why
# `identifier` is refused, or to an empty text when it is sound.
function(varnel_identifier_problem identifier out_var)
  set(_label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
  if(NOT identifier MATCHES "^${_label}(\\.${_label})+$")
    set(${out_var} "'${identifier}' is not in reverse-domain form (two or more labels of letters, digits and hyphens, joined by dots, as in net.brimdal.varnel)" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "\\..*" "" _first "${identifier}")
  string(TOLOWER "${_first}" _first)
  if(_first MATCHES "^(con|prn|aux|nul|com[0-9]|lpt[0-9])$")
    set(${out_var} "'${identifier}' begins with the Windows device name '${_first}'" PARENT_SCOPE)
    return()
  endif()
  set(${out_var} "" PARENT_SCOPE)
endfunction()
