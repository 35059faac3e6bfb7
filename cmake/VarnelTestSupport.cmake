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
