# The Linux build that is shipped: wxWidgets (its web view on WebKitGTK 4.1), libzip and Brotli
# linked statically from the prefix of scripts/linux-deps.sh, and the sample companion on
# cpp-httplib's single header. The programs then need only libraries that every current
# distribution ships under one soname (the list in packaging/linux/instalar.sh).
execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/linux-deps.sh --print-prefix
                OUTPUT_VARIABLE VANTORIX_LINUX_DEPS OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE failed)
if(failed OR NOT IS_DIRECTORY "${VANTORIX_LINUX_DEPS}/lib")
  message(FATAL_ERROR "the portable build needs the libraries of scripts/linux-deps.sh; run it "
                      "once (missing: ${VANTORIX_LINUX_DEPS})")
endif()
# A new recipe there means a new prefix: configure again, and look again for what was found
# in the old one (pkg-config's findings stay in the cache otherwise).
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/scripts/linux-deps.sh ${PROJECT_SOURCE_DIR}/scripts/static-prefix.sh)
if(NOT VANTORIX_LINUX_DEPS STREQUAL VANTORIX_LINUX_DEPS_FOUND)
  get_cmake_property(cached CACHE_VARIABLES)
  foreach(name IN LISTS cached)
    if(name MATCHES "^(__pkg_config_checked_|pkgcfg_lib_)")
      unset(${name} CACHE)
    endif()
  endforeach()
  set(VANTORIX_LINUX_DEPS_FOUND ${VANTORIX_LINUX_DEPS} CACHE INTERNAL "The prefix last used")
endif()

# The prefix answers pkg-config first (libzip, Brotli); it holds static libraries only.
set(ENV{PKG_CONFIG_PATH} "${VANTORIX_LINUX_DEPS}/lib/pkgconfig:$ENV{PKG_CONFIG_PATH}")
set(wxWidgets_CONFIG_EXECUTABLE ${VANTORIX_LINUX_DEPS}/bin/wx-config)
set(wxWidgets_CONFIG_OPTIONS --static=yes)
# The web view of this wx; code that calls WebKit directly must use the same API.
set(VANTORIX_WEBKIT_API webkit2gtk-4.1)

add_library(httplib::httplib INTERFACE IMPORTED GLOBAL)
target_include_directories(httplib::httplib SYSTEM INTERFACE ${VANTORIX_LINUX_DEPS}/include)
target_compile_definitions(httplib::httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
target_link_libraries(httplib::httplib INTERFACE OpenSSL::SSL Threads::Threads)

# What a program does not use is not among its needs (wx's configuration lists every library
# of GTK's stack that it might use).
add_link_options(LINKER:--as-needed)
