# System libraries (Debian 12 packages installed by scripts/setup).
#
# zelk starts on every commit and before and after every tool call of a coding agent, so what
# the loader does before main is paid on each of them: every shared library named is mapped,
# relocated and has its symbols looked up, whether the command uses it or not. Where Debian
# ships a library's static archive we link the archive; libcurl, whose shared library pulls in
# some thirty others, is opened by platform/http on first use instead of being linked.
option(ZELK_STATIC_DEPS "Link the static archives Debian ships instead of their shared libraries" ON)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(GTest REQUIRED)
# Only the headers: platform/http opens the library at run time.
find_path(CURL_INCLUDE_DIR NAMES curl/curl.h REQUIRED)
add_library(CURL::headers INTERFACE IMPORTED)
set_target_properties(CURL::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${CURL_INCLUDE_DIR})
if(ZELK_BENCH)
  find_package(benchmark REQUIRED)
endif()

# _zelk_archives(<out> <name>...): the static archive of each library, lib<name>.a; <out> is
# left empty when one of them is missing.
function(_zelk_archives out)
  set(found)
  foreach(name ${ARGN})
    find_library(ZELK_ARCHIVE_${name} NAMES lib${name}.a)
    if(NOT ZELK_ARCHIVE_${name})
      set(${out} "" PARENT_SCOPE)
      return()
    endif()
    list(APPEND found ${ZELK_ARCHIVE_${name}})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# _zelk_static_target(<target> <found> ARCHIVES <name>... [DEPS <lib>...] [INCLUDE <dir>...])
# Defines the imported <target> the build links as a chain of static archives (in link
# order) followed by DEPS; sets <found> when every archive was there and the target defined.
function(_zelk_static_target target found)
  cmake_parse_arguments(ARG "" "" "ARCHIVES;DEPS;INCLUDE" ${ARGN})
  set(${found} FALSE PARENT_SCOPE)
  if(NOT ZELK_STATIC_DEPS)
    return()
  endif()
  _zelk_archives(archives ${ARG_ARCHIVES})
  if(NOT archives)
    return()
  endif()
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${archives};${ARG_DEPS}")
  if(ARG_INCLUDE)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${ARG_INCLUDE}")
  endif()
  set(${found} TRUE PARENT_SCOPE)
endfunction()

# OpenSSL and zlib. Defined before their find modules run, which then leave the targets be.
_zelk_static_target(OpenSSL::Crypto _static ARCHIVES crypto DEPS ${CMAKE_DL_LIBS} Threads::Threads)
if(_static)
  _zelk_static_target(OpenSSL::SSL _static ARCHIVES ssl DEPS OpenSSL::Crypto)
endif()
find_package(OpenSSL 3 REQUIRED)
_zelk_static_target(ZLIB::ZLIB _static ARCHIVES z)
if(NOT _static)
  find_package(ZLIB REQUIRED)
endif()

# libsodium, yaml-cpp (the issue daemon's workflow file) and libxcrypt (the host's password
# hashes): Debian ships all three as position-independent archives. The shared yaml-cpp would
# also bring the shared C++ runtime and libgcc_s into every process beside the linked-in one.
_zelk_static_target(PkgConfig::SODIUM _static ARCHIVES sodium DEPS Threads::Threads)
if(NOT _static)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
endif()
# Defined under the name yaml-cpp's package file gives its target, which then leaves it be.
_zelk_static_target(yaml-cpp _static ARCHIVES yaml-cpp)
# Named as the library is (`crypt`): a target of that name is linked in its place.
_zelk_static_target(crypt _static ARCHIVES crypt)

# libdeflate: one-pass inflate of whole git objects (platform/git).
_zelk_static_target(ZELK::libdeflate _static ARCHIVES deflate)
if(NOT _static)
  pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
  add_library(ZELK::libdeflate ALIAS PkgConfig::LIBDEFLATE)
endif()

# SQLite (with SQLiteCpp, a static archive already, linking SQLite::SQLite3 by name).
_zelk_static_target(SQLite::SQLite3 _static ARCHIVES sqlite3 DEPS m ${CMAKE_DL_LIBS} Threads::Threads)
if(NOT _static)
  find_package(SQLite3 REQUIRED)
endif()

# ICU: the common library and its data.
find_path(ZELK_ICU_INCLUDE NAMES unicode/unistr.h REQUIRED)
_zelk_static_target(ICU::uc _static ARCHIVES icuuc icudata DEPS m ${CMAKE_DL_LIBS} Threads::Threads
  INCLUDE ${ZELK_ICU_INCLUDE})
if(NOT _static)
  find_package(ICU REQUIRED COMPONENTS uc)
endif()

# libgit2 as Debian builds it: TLS through mbed TLS, SSH through libssh2 (over OpenSSL),
# its own HTTP parser, PCRE2 and zlib, and Kerberos, which platform/git opens only when
# libgit2 first calls it (zelk_platform_git_gssapi).
pkg_check_modules(LIBGIT2 REQUIRED libgit2)
_zelk_static_target(PkgConfig::LIBGIT2 ZELK_GIT_STATIC ARCHIVES git2 mbedtls mbedx509 mbedcrypto http_parser ssh2 pcre2-8
  DEPS zelk_platform_git_gssapi OpenSSL::Crypto ZLIB::ZLIB rt Threads::Threads INCLUDE ${LIBGIT2_INCLUDE_DIRS})
if(ZELK_GIT_STATIC)
  # platform/git's `init` puts libgit2's CA bundle load, and its TLS and SSH set-up, off until a
  # network operation; the calls reach it through these wraps (see platform/git/src/git.cpp).
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-Wl,--wrap=mbedtls_x509_crt_parse_file>
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-Wl,--wrap=git_mbedtls_stream_global_init>
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-Wl,--wrap=git_transport_ssh_global_init>)
else()
  pkg_check_modules(LIBGIT2 REQUIRED IMPORTED_TARGET libgit2)
endif()

pkg_check_modules(PCRE2 REQUIRED libpcre2-8)
_zelk_static_target(PkgConfig::PCRE2 _static ARCHIVES pcre2-8 INCLUDE ${PCRE2_INCLUDE_DIRS})
if(NOT _static)
  pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
endif()

# fmt ships no static archive either: its implementation is compiled once (cmake/fmt.cpp).
# Every target uses fmt through zelk_fmt.
if(ZELK_STATIC_DEPS)
  add_library(zelk_fmt STATIC ${CMAKE_SOURCE_DIR}/cmake/fmt.cpp)
  # fmt's own definitions stay (FMT_SHARED only sets symbol visibility here), so every object
  # compiles exactly as against the shared library and cached objects stay valid.
  target_compile_definitions(zelk_fmt PUBLIC $<TARGET_PROPERTY:fmt::fmt,INTERFACE_COMPILE_DEFINITIONS>)
else()
  add_library(zelk_fmt INTERFACE)
  target_link_libraries(zelk_fmt INTERFACE fmt::fmt)
endif()

# toml++ ships no static archive; its implementation is compiled once here instead of linking
# the shared library. The name stays the one pkg-config's target had.
pkg_check_modules(TOMLPP REQUIRED tomlplusplus)
add_library(zelk_tomlplusplus STATIC ${CMAKE_SOURCE_DIR}/cmake/tomlplusplus.cpp)
target_compile_options(zelk_tomlplusplus PUBLIC ${TOMLPP_CFLAGS_OTHER})  # TOML_HEADER_ONLY=0, as pkg-config says
add_library(PkgConfig::TOMLPP ALIAS zelk_tomlplusplus)
