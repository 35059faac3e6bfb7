# A test CA and a server certificate for 127.0.0.1 and localhost, made on the
# build machine with openssl, for the builds whose update client talks to a
# loopback HTTPS server of ours (the demo, the end-to-end tests).
#
# varnel_make_test_tls(<dir>) writes <dir>/ca.pem, <dir>/ca.key,
# <dir>/server.pem and <dir>/server.key. They are made again when the
# certificate is missing or ends within a day, since a build folder may be
# kept for long. The keys stay in the build folder.
function(_varnel_test_tls_openssl dir)
  execute_process(COMMAND "${VARNEL_OPENSSL}" ${ARGN} WORKING_DIRECTORY "${dir}" RESULT_VARIABLE _rc OUTPUT_QUIET
                  ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    file(REMOVE_RECURSE "${dir}")
    message(FATAL_ERROR "openssl could not make the test certificates in ${dir}: ${_err}")
  endif()
endfunction()

function(varnel_make_test_tls dir)
  find_program(VARNEL_OPENSSL openssl REQUIRED)
  if(EXISTS "${dir}/server.pem")
    execute_process(COMMAND "${VARNEL_OPENSSL}" x509 -checkend 86400 -noout -in "${dir}/server.pem"
                    RESULT_VARIABLE _valid OUTPUT_QUIET ERROR_QUIET)
    if(_valid EQUAL 0)
      return()
    endif()
  endif()
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  file(WRITE "${dir}/server.ext" "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                 "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
  set(_curve -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  _varnel_test_tls_openssl("${dir}" req -x509 ${_curve} -keyout ca.key -out ca.pem -days 825
                           -subj "/CN=Varnel Test CA" -addext "basicConstraints=critical,CA:TRUE"
                           -addext "keyUsage=critical,keyCertSign")
  _varnel_test_tls_openssl("${dir}" req ${_curve} -keyout server.key -out server.csr -subj "/CN=localhost")
  _varnel_test_tls_openssl("${dir}" x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial
                           -out server.pem -days 825 -extfile server.ext)
endfunction()
