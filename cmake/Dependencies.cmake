# Dependencies come from the system (Debian packages here, vcpkg on Windows), never vendored.
find_package(Threads REQUIRED)

if(CMAKE_CROSSCOMPILING AND WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsCrossDependencies.cmake)
  return()
endif()

find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
# The development build uses Debian's own wxWidgets 3.2.2, which links the webkit2gtk-4.0
# API (libsoup 2); the portable build, the one that is shipped, brings its own on 4.1.
set(VANTORIX_WEBKIT_API webkit2gtk-4.0)
if(VANTORIX_PORTABLE AND NOT WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/PortableLinux.cmake)
endif()
# Debian's libzip CMake package is broken; pkg-config works everywhere.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
# The sample companion and the tests' servers. Debian ships cpp-httplib as a compiled
# library with a pkg-config file only.
if(NOT TARGET httplib::httplib)
  find_package(httplib CONFIG QUIET)
endif()
if(NOT TARGET httplib::httplib)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
  add_library(httplib::httplib ALIAS PkgConfig::HTTPLIB)
endif()
find_package(wxWidgets 3.2 REQUIRED COMPONENTS webview core base)
if(WIN32)
  # The shell calls WebView2 directly (vcpkg's webview2 port), whose loader and licence ship
  # beside the shell (vcpkg keeps a port's licence as share/<port>/copyright).
  find_package(unofficial-webview2 CONFIG REQUIRED)
  set(vcpkg_installed ${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET})
  find_file(VANTORIX_WEBVIEW2_LOADER WebView2Loader.dll HINTS ${vcpkg_installed}/bin REQUIRED)
  find_file(VANTORIX_WEBVIEW2_LICENSE copyright HINTS ${vcpkg_installed}/share/webview2 REQUIRED)
else()
  # Code that calls WebKit directly uses the API that wx links: 4.0 and 4.1 in one process
  # break each other.
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET ${VANTORIX_WEBKIT_API})
  # The full-screen check before a notification reads window properties on X11.
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
endif()
if(VANTORIX_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
