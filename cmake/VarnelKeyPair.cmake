# Update-signing key pairs made on the build machine, for the builds that
# carry a key of their own (the demo, the update round trip).
#
# varnel_make_key_pair(<dir> <name> <out-var>) makes <dir>/<name>.pub and
# <dir>/<name>.key with minisign (no password) unless the public key is
# already there, and sets <out-var> to the base64 of the public key file:
# the form the configuration's "pubkey" takes. The secret key stays in
# <dir>, inside the build folder; it never goes into the repository.
function(varnel_make_key_pair dir name out_var)
  find_program(VARNEL_MINISIGN minisign REQUIRED)
  if(NOT EXISTS "${dir}/${name}.pub")
    file(MAKE_DIRECTORY "${dir}")
    # Both halves are made anew: a secret key left without its public half
    # would otherwise make minisign stop and ask.
    file(REMOVE "${dir}/${name}.key")
    execute_process(COMMAND "${VARNEL_MINISIGN}" -G -W -p "${dir}/${name}.pub" -s "${dir}/${name}.key"
                    RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "minisign could not make the key pair ${dir}/${name}: ${_err}")
    endif()
  endif()
  # CMake has no base64; coreutils' base64 is everywhere we build.
  execute_process(COMMAND base64 -w0 "${dir}/${name}.pub" OUTPUT_VARIABLE _base64
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR _base64 STREQUAL "")
    message(FATAL_ERROR "base64 could not encode ${dir}/${name}.pub")
  endif()
  set(${out_var} "${_base64}" PARENT_SCOPE)
endfunction()
