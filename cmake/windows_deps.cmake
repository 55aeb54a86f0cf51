# The libraries of the Windows build, under the names the native build finds
# them by (Boost::json, PkgConfig::RE2, OpenSSL::Crypto, ...), so that the
# targets above link the same way on both. scripts/windows-deps.sh builds the
# compiled ones into ${TW_WINDOWS_DEPS}/prefix and lays out the header-only
# include folder.
set(tw_deps_include ${TW_WINDOWS_DEPS}/include)
if(NOT EXISTS ${tw_deps_include}/boost OR NOT EXISTS ${TW_WINDOWS_DEPS}/stamps)
  message(FATAL_ERROR "Windows libraries missing: run scripts/windows-deps.sh first")
endif()

find_package(Threads REQUIRED)

# libstdc++'s stop tokens wait on a semaphore. Its default one, built on
# atomic waits, loses wake-ups under wine: condition waits ended by a stop
# hung there. The POSIX semaphore of winpthreads does not; every translation
# unit must agree on it, since it changes the layout of std::stop_token's
# state.
add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)

# Boost: Asio and Beast header-only; JSON and URL compiled once, from their
# single-file sources, into one library.
add_library(tw_boost_headers INTERFACE)
target_include_directories(tw_boost_headers SYSTEM INTERFACE ${tw_deps_include})
target_compile_definitions(tw_boost_headers INTERFACE
  _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX BOOST_ALL_NO_LIB)
target_link_libraries(tw_boost_headers INTERFACE ws2_32 mswsock)
add_library(tw_boost_compiled STATIC ${CMAKE_CURRENT_LIST_DIR}/windows_boost_src.cpp)
target_link_libraries(tw_boost_compiled PUBLIC tw_boost_headers)
add_library(Boost::json ALIAS tw_boost_compiled)
add_library(Boost::url ALIAS tw_boost_compiled)
add_library(Boost::headers ALIAS tw_boost_headers)

add_library(tw_fmt INTERFACE)
target_link_libraries(tw_fmt INTERFACE tw_boost_headers)
target_compile_definitions(tw_fmt INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS tw_fmt)

find_package(re2 CONFIG REQUIRED)
add_library(PkgConfig::RE2 INTERFACE IMPORTED)
set_target_properties(PkgConfig::RE2 PROPERTIES INTERFACE_LINK_LIBRARIES re2::re2)

find_library(TW_UTF8PROC_LIB utf8proc REQUIRED)
find_path(TW_UTF8PROC_INCLUDE utf8proc.h REQUIRED)
add_library(PkgConfig::UTF8PROC STATIC IMPORTED)
set_target_properties(PkgConfig::UTF8PROC PROPERTIES
  IMPORTED_LOCATION ${TW_UTF8PROC_LIB}
  INTERFACE_INCLUDE_DIRECTORIES ${TW_UTF8PROC_INCLUDE}
  INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)

find_package(CURL CONFIG REQUIRED)
# Every user of curl.h links the static library, also those that reach it
# through another target.
add_compile_definitions(CURL_STATICLIB)
add_library(PkgConfig::CURL INTERFACE IMPORTED)
set_target_properties(PkgConfig::CURL PROPERTIES INTERFACE_LINK_LIBRARIES CURL::libcurl)

# libarchive for save backups, built with tar and zstd only; every user of
# archive.h links the static library.
find_library(TW_ZSTD_LIB NAMES libzstd.a zstd_static zstd REQUIRED)
find_library(TW_ARCHIVE_LIB NAMES libarchive_static.a archive_static libarchive.a archive REQUIRED)
find_path(TW_ARCHIVE_INCLUDE archive.h REQUIRED)
add_library(PkgConfig::LIBARCHIVE STATIC IMPORTED)
set_target_properties(PkgConfig::LIBARCHIVE PROPERTIES
  IMPORTED_LOCATION ${TW_ARCHIVE_LIB}
  INTERFACE_INCLUDE_DIRECTORIES ${TW_ARCHIVE_INCLUDE}
  INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC
  INTERFACE_LINK_LIBRARIES ${TW_ZSTD_LIB})

# libqrencode for the QR codes of authenticator enrolment, the static library
# alone.
find_library(TW_QRENCODE_LIB NAMES libqrencode.a qrencode REQUIRED)
find_path(TW_QRENCODE_INCLUDE qrencode.h REQUIRED)
add_library(PkgConfig::QRENCODE STATIC IMPORTED)
set_target_properties(PkgConfig::QRENCODE PROPERTIES
  IMPORTED_LOCATION ${TW_QRENCODE_LIB}
  INTERFACE_INCLUDE_DIRECTORIES ${TW_QRENCODE_INCLUDE}
  INTERFACE_LINK_LIBRARIES Threads::Threads)

set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR ${TW_WINDOWS_DEPS}/prefix)
find_package(OpenSSL 3 REQUIRED)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)

find_package(GTest CONFIG REQUIRED)
