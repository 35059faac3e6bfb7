# What both hosts' end-to-end programs are built with: the test
# configuration, whose update key is one made here, and the update side's
# files for the harness (the key pair and a test CA with the certificate of
# the loopback update server), all in the calling folder's build folder.
#
# varnel_e2e_configuration(<conf-var> <files-var>) sets <conf-var> to the
# configured document and <files-var> to the folder the harness gets as
# --update-files (update.key, update.pub, tls/).
function(varnel_e2e_configuration conf_var files_var)
  set(_files "${CMAKE_CURRENT_BINARY_DIR}/update-files")
  varnel_make_key_pair("${_files}" update E2E_UPDATE_PUBKEY)
  varnel_make_test_tls("${_files}/tls")
  configure_file("${PROJECT_SOURCE_DIR}/tests/e2e/varnel.e2e.conf.json.in"
                 "${CMAKE_CURRENT_BINARY_DIR}/varnel.e2e.conf.json" @ONLY)
  set(${conf_var} "${CMAKE_CURRENT_BINARY_DIR}/varnel.e2e.conf.json" PARENT_SCOPE)
  set(${files_var} "${_files}" PARENT_SCOPE)
endfunction()
