# The mingw-w64 build's libraries: the static ones that scripts/windows-deps.sh cross-builds
# into VANTORIX_WINDOWS_DEPS, the header-only ones from the host, GoogleTest from Debian's
# sources. Each becomes the imported target that the native build finds, so the parts'
# CMake files need no branch of their own.
set(VANTORIX_WINDOWS_DEPS "" CACHE PATH "Prefix of the cross-built Windows libraries")
if(NOT IS_DIRECTORY "${VANTORIX_WINDOWS_DEPS}/lib")
  message(FATAL_ERROR "VANTORIX_WINDOWS_DEPS must name the prefix of scripts/windows-deps.sh")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${VANTORIX_WINDOWS_DEPS})
# Only the prefix answers pkg-config: host .pc files would mislead a cross build. Every .pc
# file there lists its private libraries as public ones, which a static link needs.
set(ENV{PKG_CONFIG_LIBDIR} ${VANTORIX_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
find_package(PkgConfig REQUIRED)
# Static libraries only: mingw's zlib also ships a DLL import library, which would make the
# executables depend on zlib1.dll.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

if(VANTORIX_BUILD_TESTS)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# Header-only libraries are OS-neutral: they are read from the host through a folder that
# holds links to them and nothing else, so no host header can shadow a mingw one.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(name nlohmann asio asio.hpp)
  if(NOT EXISTS /usr/include/${name})
    message(FATAL_ERROR "/usr/include/${name} is missing (scripts/setup.sh installs it)")
  endif()
  file(CREATE_LINK /usr/include/${name} ${host_headers}/${name} SYMBOLIC)
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${host_headers})
set(ASIO_INCLUDE_DIR ${host_headers})

pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET GLOBAL libbrotlidec libbrotlienc)
pkg_check_modules(VANTORIX_CRYPTO REQUIRED IMPORTED_TARGET GLOBAL libcrypto)
pkg_check_modules(VANTORIX_SSL REQUIRED IMPORTED_TARGET GLOBAL libssl)
pkg_check_modules(VANTORIX_CURL REQUIRED IMPORTED_TARGET GLOBAL libcurl)
add_library(OpenSSL::Crypto INTERFACE IMPORTED GLOBAL)
target_link_libraries(OpenSSL::Crypto INTERFACE PkgConfig::VANTORIX_CRYPTO)
add_library(OpenSSL::SSL INTERFACE IMPORTED GLOBAL)
target_link_libraries(OpenSSL::SSL INTERFACE PkgConfig::VANTORIX_SSL OpenSSL::Crypto)
add_library(CURL::libcurl INTERFACE IMPORTED GLOBAL)
target_link_libraries(CURL::libcurl INTERFACE PkgConfig::VANTORIX_CURL)
target_compile_definitions(CURL::libcurl INTERFACE CURL_STATICLIB)

# cpp-httplib's single header, with TLS for the tests' server.
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
add_library(httplib::httplib INTERFACE IMPORTED GLOBAL)
target_include_directories(httplib::httplib SYSTEM INTERFACE ${HTTPLIB_INCLUDE_DIR})
target_compile_definitions(httplib::httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
target_link_libraries(httplib::httplib INTERFACE OpenSSL::SSL ws2_32)

set(wxWidgets_CONFIG_EXECUTABLE ${VANTORIX_WINDOWS_DEPS}/bin/wx-config)
set(wxWidgets_CONFIG_OPTIONS --static=yes)
find_package(wxWidgets 3.2 REQUIRED COMPONENTS webview core base)

# WebView2's SDK (scripts/webview2-sdk.sh): its headers for the glue, and its loader, which
# ships beside the shell. The shipped build has no other web view.
set(VANTORIX_WEBVIEW2_SDK "" CACHE PATH "WebView2's SDK as scripts/webview2-sdk.sh installs it")
if(NOT EXISTS "${VANTORIX_WEBVIEW2_SDK}/include/WebView2.h")
  message(FATAL_ERROR "VANTORIX_WEBVIEW2_SDK must name the folder of scripts/webview2-sdk.sh")
endif()
add_library(unofficial::webview2::webview2 INTERFACE IMPORTED GLOBAL)
target_include_directories(unofficial::webview2::webview2 SYSTEM INTERFACE
                           ${VANTORIX_WEBVIEW2_SDK}/include)
set(VANTORIX_WEBVIEW2_LOADER ${VANTORIX_WEBVIEW2_SDK}/x64/WebView2Loader.dll)
set(VANTORIX_WEBVIEW2_LICENSE ${VANTORIX_WEBVIEW2_SDK}/LICENSE.txt)
