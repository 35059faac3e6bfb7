# The update client's HTTPS tests in the cross build, run under Wine against
# the loopback update server. The server runs on the Linux side: a fixture
# test starts it before the Windows test program and stops it afterwards;
# the state file carries its ports and folder across.
set(_state "${CMAKE_CURRENT_BINARY_DIR}/wine_update_server.txt")
set(_fixture "${CMAKE_CURRENT_SOURCE_DIR}/wine_server_fixture.py")
add_test(NAME varnel_update_wine_server_start COMMAND /usr/bin/python3 "${_fixture}" start "${_state}")
add_test(NAME varnel_update_wine_server_stop COMMAND /usr/bin/python3 "${_fixture}" stop "${_state}")
set_tests_properties(varnel_update_wine_server_start PROPERTIES FIXTURES_SETUP varnel_wine_update_server TIMEOUT 60
                     LABELS wine)
set_tests_properties(varnel_update_wine_server_stop PROPERTIES FIXTURES_CLEANUP varnel_wine_update_server TIMEOUT 60
                     LABELS wine)

varnel_add_test(varnel_update_wine_tests
  SOURCES
    check_test.cpp
    download_test.cpp
    test_support.cpp test_support.hpp
    wine_support.cpp wine_support.hpp
  LIBS varnel_update varnel::sodium crypt32 ws2_32)
target_compile_definitions(varnel_update_wine_tests PRIVATE "VARNEL_WINE_UPDATE_STATE=\"${_state}\"")
target_compile_options(varnel_update_wine_tests PRIVATE "SHELL:-include ${CMAKE_CURRENT_SOURCE_DIR}/wine_support.hpp")
# Trust through the current user's root store, as on Windows. Left out:
# the TLS verification test, because Wine's Schannel accepts any server
# certificate; and the download whose body ends with the connection, which
# curl with Wine's Schannel reports as a body error.
set(_tls_test "UpdateCheck.TlsIsVerifiedUnlessTheConfigurationRelaxesIt")
# The two programs share one server, which remembers the last request, and
# the user's root store: they never run at the same time.
set_tests_properties(varnel_update_wine_tests PROPERTIES
  FIXTURES_REQUIRED varnel_wine_update_server
  RESOURCE_LOCK varnel_wine_update_server
  ENVIRONMENT "GTEST_FILTER=-${_tls_test}:DownloadTest.AnnouncedLengthIsReportedOnlyWhenUsable")
# The TLS verification test with the CA file handed to curl, which then
# verifies by itself.
add_test(NAME varnel_update_wine_tls_tests COMMAND varnel_update_wine_tests --gtest_brief=1)
set_tests_properties(varnel_update_wine_tls_tests PROPERTIES
  FIXTURES_REQUIRED varnel_wine_update_server
  RESOURCE_LOCK varnel_wine_update_server
  TIMEOUT 150
  LABELS wine
  ENVIRONMENT "GTEST_FILTER=${_tls_test};VARNEL_WINE_TRUST=file")
if(TARGET varnel_app_data)
  target_link_libraries(varnel_update_wine_tests PRIVATE varnel_app_data)
endif()
