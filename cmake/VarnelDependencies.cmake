# Third-party libraries. Natively they come from Debian's -dev packages; the
# Windows cross build finds the same libraries in the MinGW prefix that
# scripts/build-mingw-deps.sh builds from Debian's source packages.
#
# Every library ends up as an imported target varnel::NAME, and
# VARNEL_HAVE_NAME says whether it was found, so that the cross build can
# still compile the parts that need nothing while its prefix is missing.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

function(varnel_pkg name module min_version)
  if(CMAKE_CROSSCOMPILING AND DEFINED ENV{VARNEL_MINGW_PREFIX})
    set(ENV{PKG_CONFIG_LIBDIR} "$ENV{VARNEL_MINGW_PREFIX}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  elseif(CMAKE_CROSSCOMPILING)
    set(VARNEL_HAVE_${name} OFF PARENT_SCOPE)
    return()
  endif()
  if(CMAKE_CROSSCOMPILING)
    # The prefix holds static libraries only, so link with the pkg-config
    # "static" view, which adds each library's own dependencies (curl's
    # ws2_32, crypt32 and bcrypt; libzip's zlib) in link order.
    pkg_check_modules(${name} QUIET ${module}>=${min_version})
    if(NOT ${name}_FOUND)
      message(STATUS "${module} not found in $ENV{VARNEL_MINGW_PREFIX}; run scripts/build-mingw-deps.sh")
      set(VARNEL_HAVE_${name} OFF PARENT_SCOPE)
      return()
    endif()
    add_library(varnel_pkg_${name} INTERFACE)
    target_include_directories(varnel_pkg_${name} SYSTEM INTERFACE ${${name}_STATIC_INCLUDE_DIRS})
    target_compile_options(varnel_pkg_${name} INTERFACE ${${name}_STATIC_CFLAGS_OTHER})
    target_link_directories(varnel_pkg_${name} INTERFACE ${${name}_STATIC_LIBRARY_DIRS})
    target_link_libraries(varnel_pkg_${name} INTERFACE ${${name}_STATIC_LIBRARIES} ${${name}_STATIC_LDFLAGS_OTHER})
    add_library(varnel::${name} ALIAS varnel_pkg_${name})
    set(VARNEL_HAVE_${name} ON PARENT_SCOPE)
    return()
  endif()
  pkg_check_modules(${name} IMPORTED_TARGET GLOBAL ${module}>=${min_version})
  if(${name}_FOUND)
    add_library(varnel::${name} ALIAS PkgConfig::${name})
    set(VARNEL_HAVE_${name} ON PARENT_SCOPE)
  else()
    set(VARNEL_HAVE_${name} OFF PARENT_SCOPE)
  endif()
endfunction()

varnel_pkg(brotlidec libbrotlidec 1.0)
varnel_pkg(brotlienc libbrotlienc 1.0)
varnel_pkg(sodium libsodium 1.0.18)
varnel_pkg(curl libcurl 7.88)
varnel_pkg(zip libzip 1.7)
# Debian's libcurl (the OpenSSL flavour) does its TLS with OpenSSL, which
# the HTTP client must set up before libcurl does; the Windows build's
# libcurl uses Schannel.
if(NOT CMAKE_CROSSCOMPILING)
  varnel_pkg(crypto libcrypto 3.0)
  if(NOT VARNEL_HAVE_crypto)
    message(FATAL_ERROR "libcrypto was not found; run scripts/install-deps.sh (Debian packages)")
  endif()
endif()

# Static Windows builds of these headers would otherwise declare their
# functions as DLL imports.
if(VARNEL_HAVE_curl AND CMAKE_CROSSCOMPILING)
  target_compile_definitions(varnel_pkg_curl INTERFACE CURL_STATICLIB)
endif()
if(VARNEL_HAVE_sodium AND CMAKE_CROSSCOMPILING)
  target_compile_definitions(varnel_pkg_sodium INTERFACE SODIUM_STATIC)
endif()

# Every build is the whole program: a missing library stops the
# configuration here instead of leaving part of the program out.
if(CMAKE_CROSSCOMPILING)
  set(_missing_hint "run scripts/build-mingw-deps.sh (MinGW builds of Debian's sources)")
else()
  set(_missing_hint "run scripts/install-deps.sh (Debian packages)")
endif()
foreach(lib brotlidec brotlienc sodium curl zip)
  if(NOT VARNEL_HAVE_${lib})
    message(FATAL_ERROR "${lib} was not found; ${_missing_hint}")
  endif()
endforeach()

# nlohmann/json is header-only. The cross build uses Debian's headers too,
# through a folder that holds nothing but them, so that no other native
# header can leak into a Windows compile.
add_library(varnel_json INTERFACE)
add_library(varnel::json ALIAS varnel_json)
if(CMAKE_CROSSCOMPILING)
  set(_json_root "${CMAKE_BINARY_DIR}/third_party/json/include")
  if(NOT EXISTS /usr/include/nlohmann/json.hpp)
    message(FATAL_ERROR "nlohmann/json headers missing; run scripts/install-deps.sh")
  endif()
  file(MAKE_DIRECTORY "${_json_root}")
  file(CREATE_LINK /usr/include/nlohmann "${_json_root}/nlohmann" SYMBOLIC)
  target_include_directories(varnel_json SYSTEM INTERFACE "${_json_root}")
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  target_link_libraries(varnel_json INTERFACE nlohmann_json::nlohmann_json)
endif()

if(VARNEL_BUILD_TESTS)
  if(CMAKE_CROSSCOMPILING)
    # Debian ships GoogleTest's sources; compile them for the target.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/third_party/googletest" EXCLUDE_FROM_ALL)
  else()
    find_package(GTest 1.12 REQUIRED)
  endif()
  include(GoogleTest)
endif()
