# varnel_test_support: the fakes and helpers in tests/support that the
# tests, the fuzz targets and the benchmarks share (a web view host, the
# application control, a window system, the test permission set, a
# temporary folder). Header-only; whoever links it links what it tests.
include_guard(GLOBAL)

add_library(varnel_test_support INTERFACE)
target_sources(varnel_test_support INTERFACE
  "${PROJECT_SOURCE_DIR}/tests/support/fake_app.hpp"
  "${PROJECT_SOURCE_DIR}/tests/support/fake_host.hpp"
  "${PROJECT_SOURCE_DIR}/tests/support/fake_window_system.hpp"
  "${PROJECT_SOURCE_DIR}/tests/support/temp_dir.hpp"
  "${PROJECT_SOURCE_DIR}/tests/support/test_permissions.hpp")
target_include_directories(varnel_test_support INTERFACE "${PROJECT_SOURCE_DIR}/tests/support")
target_link_libraries(varnel_test_support INTERFACE varnel_host_api)

# varnel_update_test_support: the update client's real peers
# (tests/update/test_support.hpp: a loopback HTTPS server, minisign keys,
# ZIP archives), started as child processes. Linux only: the cross build
# reaches the same server under Wine (tests/update/wine_tests.cmake).
if(TARGET varnel_update AND VARNEL_PLATFORM STREQUAL "linux")
  set(_update_tests "${PROJECT_SOURCE_DIR}/tests/update")
  add_library(varnel_update_test_support STATIC
    "${_update_tests}/test_support.cpp"
    "${_update_tests}/test_support.hpp"
    "${_update_tests}/test_support_posix.cpp")
  target_include_directories(varnel_update_test_support PUBLIC "${_update_tests}")
  target_compile_definitions(varnel_update_test_support PRIVATE "VARNEL_UPDATE_TEST_DIR=\"${_update_tests}\"")
  target_link_libraries(varnel_update_test_support PUBLIC varnel_test_support varnel_update varnel::json
                        PRIVATE varnel::sodium)
  varnel_target_defaults(varnel_update_test_support)
endif()

# varnel_trust_test_ca: puts a test CA into the Wine prefix's certificate
# store and takes it out again (tests/support/trust_test_ca.cpp), for the
# Windows tests that talk to a loopback HTTPS server of theirs.
if(VARNEL_PLATFORM STREQUAL "win")
  add_executable(varnel_trust_test_ca "${PROJECT_SOURCE_DIR}/tests/support/trust_test_ca.cpp")
  target_link_libraries(varnel_trust_test_ca PRIVATE crypt32)
  varnel_target_defaults(varnel_trust_test_ca)
endif()
