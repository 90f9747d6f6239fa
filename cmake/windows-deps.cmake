# Points the find modules at the static Windows libraries that scripts/windows-deps.sh builds
# into a cache outside the clone. Include it in a mingw build before the find_package calls;
# the script must have run first. -DVANTORIX_WINDOWS_DEPS=<prefix> chooses another prefix.
if(NOT DEFINED VANTORIX_WINDOWS_DEPS)
  execute_process(
    COMMAND "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-deps.sh" --print-prefix
    OUTPUT_VARIABLE VANTORIX_WINDOWS_DEPS OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
endif()
if(NOT IS_DIRECTORY "${VANTORIX_WINDOWS_DEPS}")
  message(FATAL_ERROR "No Windows libraries in ${VANTORIX_WINDOWS_DEPS}: run scripts/windows-deps.sh")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH "${VANTORIX_WINDOWS_DEPS}")
# Everything is linked statically; without this, find_library (and so pkg_check_modules)
# picks zlib's import library, and whether the program then needs zlib1.dll depends on the
# order of the link line.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS ON)  # FindOpenSSL then adds the system libraries libcrypto needs
set(wxWidgets_CONFIG_EXECUTABLE "${VANTORIX_WINDOWS_DEPS}/bin/wx-config")
# Only the prefix may answer pkg-config: the host's .pc files describe Linux libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${VANTORIX_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
