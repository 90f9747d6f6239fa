# Dependencies come from the system (Debian packages here, vcpkg on Windows), never vendored.
find_package(Threads REQUIRED)

if(VANTORIX_WIN_LAYER)
  if(VANTORIX_BUILD_TESTS)
    # Debian ships GoogleTest as sources; build them with the cross compiler.
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
  return()
endif()

find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
# Debian's libzip CMake package is broken; pkg-config works everywhere.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
find_package(wxWidgets 3.2 REQUIRED COMPONENTS webview core base)
if(NOT WIN32)
  # wx links the webkit2gtk-4.0 API; code that calls WebKit directly must use the same one.
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.0)
endif()
if(VANTORIX_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
