# Shared build settings and the helpers every folder uses.

set(ZELK_WARNINGS -Wall -Wextra -Wpedantic)
if(ZELK_WERROR)
  list(APPEND ZELK_WARNINGS -Werror)
  # GCC 12's flow analysis at -O2 reports std::optional and std::string
  # internals of libstdc++ itself as uninitialised or out of bounds; they stay
  # warnings in optimised builds instead of failing them.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13 AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    list(APPEND ZELK_WARNINGS -Wno-error=maybe-uninitialized -Wno-error=array-bounds -Wno-error=stringop-overflow)
  endif()
endif()
if(ZELK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # Undefined behaviour stops the program at a trap instruction, where AddressSanitizer prints the
  # stack (handle_sigill, which `make test` sets). A check that calls the runtime keeps a record of
  # its place and type for the message, and with a record per pointer use of the templated code
  # those records were half of every instrumented program and object: a build too big for a disk
  # of common size.
  add_compile_options(-fsanitize-undefined-trap-on-error)
  add_link_options(-fsanitize=address,undefined)
  # A sanitizer report needs file and line, not variables: line tables alone keep the
  # instrumented objects and test programs a fraction of their size and their links short.
  add_compile_options(-g1)
  # Their line tables are compressed, in the objects and the programs alike: the programs are
  # linked from the same modules dozens of times, each with its own copy of them.
  add_compile_options(-gz)
  add_link_options(-gz)
  # The end-to-end tests start the programs thousands of times. A position-independent
  # instrumented executable carries millions of relocations the loader applies at every start;
  # linked position-dependent it starts more than twice as fast.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

# The short commands (the hooks, the gate, `why`) run a few hundred functions scattered over tens
# of megabytes of code, and each 64 KiB window of it they touch is a fault at start and an unmap at
# exit. An optimised build gives every function its own section, so that the link of the zelk
# program can place the functions cmake/hot_text.list names side by side (src/cli/CMakeLists.txt);
# the instrumented build keeps its objects as they were.
set(ZELK_HOT_TEXT OFF)
if(NOT ZELK_SANITIZE AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(ZELK_HOT_TEXT ON)
  add_compile_options(-ffunction-sections)
endif()
# zelk_hot_text(<target> <list> [SECTIONS <sections>]): <target>'s link puts the code <list> names
# (scripts/hot_text.py writes it) in one output section ahead of the rest of .text, after the
# program's entry and the static constructors, which every start runs. A line is a function's
# symbol (its section .text.<symbol>), a local function's symbol and the object it is taken from
# (`<symbol> <object>`, for a name several objects define), or a system archive's member
# (archive:member, whose code is placed whole). <sections> names input sections as
# `<object>(<section>)`, the object a glob of its path (`*lib.a:member.o` for a system archive's
# member): the code the names cannot tell apart (the lexer every grammar's parser.c calls ts_lex)
# follows the named code, and the read-only data the short commands read (an object's string
# literals, its tables) goes to one output section right after .rodata (inserted before it, the
# section would fall into the code segment), a few pages instead of one or two in each of dozens
# of 64 KiB windows over .rodata. Read-only data holds no relocation, so the writable data and
# RELRO the relocation step reads keep their layout. GNU ld's INSERT keeps the default script for
# everything else, and a name the link no longer has matches nothing, so a stale list costs
# start-up time alone.
function(zelk_hot_text target list)
  cmake_parse_arguments(ARG "" "SECTIONS" "" ${ARGN})
  if(NOT ZELK_HOT_TEXT)
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  file(STRINGS ${list} entries REGEX "^[^#]")
  set(body "")
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^([^ ]+) ([^ ]+)$")
      string(APPEND body "    *${CMAKE_MATCH_2}(.text.${CMAKE_MATCH_1})\n")
    elseif(entry MATCHES ":")
      string(APPEND body "    *${entry}(.text .text.hot .text.hot.* .text.unlikely .text.unlikely.*)\n")
    else()
      string(APPEND body "    *(.text.${entry})\n")
    endif()
  endforeach()
  set(data "")
  if(ARG_SECTIONS)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_SECTIONS})
    file(STRINGS ${ARG_SECTIONS} entries REGEX "^[^#]")
    foreach(entry IN LISTS entries)
      # Only code and read-only data: a writable section moved would move what the relocation
      # step expects where the default script puts it.
      if(entry MATCHES "^([^ ()]+)\\((\\.text[^ ()]*)\\)$")
        string(APPEND body "    ${CMAKE_MATCH_1}(${CMAKE_MATCH_2})\n")
      elseif(entry MATCHES "^([^ ()]+)\\((\\.rodata[^ ()]*)\\)$")
        string(APPEND data "    ${CMAKE_MATCH_1}(${CMAKE_MATCH_2})\n")
      endif()
    endforeach()
  endif()
  set(rodata "")
  if(data)
    set(rodata "SECTIONS\n{\n  .rodata.hot :\n  {\n${data}  }\n}\nINSERT AFTER .rodata;\n")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_hot_text.ld)
  file(CONFIGURE OUTPUT ${script} @ONLY CONTENT
    "SECTIONS\n{\n  .text.hot :\n  {\n    *crt1.o(.text)\n    *(.text.startup .text.startup.*)\n${body}  }\n}\nINSERT BEFORE .text;\n${rodata}")
  target_link_options(${target} PRIVATE "LINKER:-T,${script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()

# The static libraries are thin: each names its objects instead of holding a copy, so a build
# tree carries its objects once (the linker reads them where they are).
foreach(_lang C CXX)
  set(CMAKE_${_lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${_lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# The programs start on every commit and around every agent tool call, so what the loader does
# before main counts (bench/startup.sh measures it). C++'s runtime is linked in, which spares the
# symbol look-ups of libstdc++.so at each start; sanitized builds keep the shared runtime, whose
# allocation functions the sanitizer's interposition replaces. Libraries named but not used are
# dropped from the program's list.
set(_zelk_exe "$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>")
if(NOT ZELK_SANITIZE)
  add_link_options("$<${_zelk_exe}:-static-libstdc++>" "$<${_zelk_exe}:-static-libgcc>")
endif()
add_link_options("$<${_zelk_exe}:LINKER:-O1,--as-needed>")
# Relative relocations packed (DT_RELR): the same work for the loader from a table a fraction of
# the size. Measured and left as they were: binding at start (-z now) cost more instructions than
# it saved, and a position-dependent program (no PIE) would give up address randomisation.
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" ZELK_LINKER_PACKS_RELOCS)
if(ZELK_LINKER_PACKS_RELOCS)
  add_link_options("$<${_zelk_exe}:LINKER:-z,pack-relative-relocs>")
endif()

# zelk_batch_relocations(<target> [ALWAYS] [DEFER_MAP <map> DEFER <archive>... [DIRECT <fn>...]]):
# after each link, cmake/batch_relocations.py leaves the data relocations past the init arrays to
# the program's own .preinit_array function (src/cli/batch_relocations.cpp), which faults their
# pages in together instead of one fault per page. For the packed relocations of a
# position-independent link: a sanitized build links its programs position-dependent, so only a
# target that links itself as PIE there says ALWAYS. With DEFER, the archives' data waits for the
# first call through the entries zelk_deferred_entries() made, found in the link's map (written by
# the target's link, removed after the step).
find_package(Python3 COMPONENTS Interpreter)
# Whether the step runs on a program that does not say ALWAYS.
set(ZELK_BATCH_RELOCATIONS OFF)
if(ZELK_LINKER_PACKS_RELOCS AND Python3_Interpreter_FOUND AND NOT ZELK_SANITIZE)
  set(ZELK_BATCH_RELOCATIONS ON)
endif()
function(zelk_batch_relocations target)
  cmake_parse_arguments(ARG "ALWAYS" "DEFER_MAP" "DEFER;DIRECT" ${ARGN})
  set(direct)
  if(ARG_DIRECT)
    set(direct --direct ${ARG_DIRECT})
  endif()
  if(ZELK_LINKER_PACKS_RELOCS AND Python3_Interpreter_FOUND AND (ARG_ALWAYS OR NOT ZELK_SANITIZE))
    if(ARG_DEFER_MAP)
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/batch_relocations.py $<TARGET_FILE:${target}>
                --defer ${ARG_DEFER_MAP} ${ARG_DEFER} ${direct}
        COMMAND ${CMAKE_COMMAND} -E rm -f ${ARG_DEFER_MAP}
        VERBATIM)
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/deferred_entries.py)
    else()
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/batch_relocations.py $<TARGET_FILE:${target}>
        VERBATIM)
    endif()
    # A change of the step relinks the program, so the step runs again on a fresh link.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/batch_relocations.py)
  endif()
endfunction()

# zelk_deferred_entries(<target> <scan> [ALWAYS] ARCHIVES <archive>... [DIRECT <function>...]
#                       [OPEN <soname>]):
# the archives' data (OpenSSL's tables, say) waits in <target> for the first call into them, but for
# a call of a DIRECT function, which reads none of it; the shared library OPEN names is opened on
# the first call of one of its functions instead of at start (src/cli/open_on_use.cpp). <scan> is a
# program linked exactly as <target> is, whose map says which of those functions the rest of the
# program calls; cmake/deferred_entries.py writes an entry for each, and <target> links them with
# --wrap, so those calls pass through the entries. The scan program is emptied once read: only its
# map counts. Nothing is done where the batch step does not run (sanitized builds, unless ALWAYS).
function(zelk_deferred_entries target scan)
  cmake_parse_arguments(ARG "ALWAYS" "OPEN" "ARCHIVES;DIRECT" ${ARGN})
  set(direct)
  if(ARG_DIRECT)
    set(direct --direct ${ARG_DIRECT})
  endif()
  set(open)
  if(ARG_OPEN)
    set(open --open ${ARG_OPEN})
  endif()
  set(always)
  if(ARG_ALWAYS)
    set(always ALWAYS)
  endif()
  if(NOT (ZELK_LINKER_PACKS_RELOCS AND Python3_Interpreter_FOUND AND (ARG_ALWAYS OR NOT ZELK_SANITIZE)))
    zelk_batch_relocations(${target} ${always})
    return()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_deferred)
  set(scan_map ${dir}/scan.map)
  set(source ${dir}/${target}_deferred_entries.c)
  set(options ${dir}/wrap.rsp)
  file(MAKE_DIRECTORY ${dir})
  target_link_options(${scan} PRIVATE "LINKER:-Map=${scan_map}" "LINKER:--cref")
  add_custom_command(TARGET ${scan} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/deferred_entries.py ${scan_map} ${source} ${options} ${ARG_ARCHIVES} ${direct} ${open}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${scan_map}
    COMMAND ${CMAKE_COMMAND} -E rm -f $<TARGET_FILE:${scan}>
    COMMAND ${CMAKE_COMMAND} -E touch $<TARGET_FILE:${scan}>
    BYPRODUCTS ${source} ${options}
    VERBATIM)
  set_property(TARGET ${scan} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/deferred_entries.py)
  add_library(${target}_deferred_entries OBJECT ${source})
  # Bare jumps: nothing of the sanitizers' runtime belongs in them.
  target_compile_options(${target}_deferred_entries PRIVATE -fno-sanitize=all)
  add_dependencies(${target}_deferred_entries ${scan})
  target_link_libraries(${target} PRIVATE ${target}_deferred_entries)
  target_link_options(${target} PRIVATE "LINKER:@${options}" "LINKER:-Map=${dir}/program.map" "LINKER:--cref")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${options})
  zelk_batch_relocations(${target} ${always} DEFER_MAP ${dir}/program.map DEFER ${ARG_ARCHIVES} DIRECT ${ARG_DIRECT})
endfunction()

# One precompiled header for the standard library, fmt and JSON, shared by all our C++ targets.
add_library(zelk_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
if(CCACHE_PROGRAM)
  # ccache hashes the preprocessed header through this flag.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
endif()
target_precompile_headers(zelk_pch PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch.hpp)
target_link_libraries(zelk_pch PRIVATE nlohmann_json::nlohmann_json zelk_fmt)
target_compile_options(zelk_pch PRIVATE ${ZELK_WARNINGS})

function(_zelk_common target)
  target_compile_options(${target} PRIVATE ${ZELK_WARNINGS})
  target_precompile_headers(${target} REUSE_FROM zelk_pch)
  target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json zelk_fmt)
endfunction()

# zelk_library(<target> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [INCLUDE <dir>])
# A static library; its public headers live in <folder>/include unless INCLUDE says otherwise.
function(zelk_library target)
  cmake_parse_arguments(ARG "" "INCLUDE" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  if(NOT ARG_INCLUDE)
    set(ARG_INCLUDE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  target_include_directories(${target} PUBLIC ${ARG_INCLUDE})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} nlohmann_json::nlohmann_json zelk_fmt PRIVATE ${ARG_PRIVATE_DEPS})
  _zelk_common(${target})
endfunction()

# zelk_test(<target> SOURCES ... DEPS ...)
# One GoogleTest executable per library or module group, registered with CTest.
function(zelk_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  _zelk_common(${target})
  include(GoogleTest)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "ZELK_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# zelk_group(<group> [TEST_DEPS ...])
# A capability group of the zelk program (src/<group>/): adds every module folder that has a
# CMakeLists.txt and builds one test executable, zelk_<group>_tests, from the modules' tests/*.cpp.
function(zelk_group group)
  cmake_parse_arguments(ARG "" "" "TEST_DEPS" ${ARGN})
  file(GLOB _dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir ${_dirs})
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/tests/*.cpp)
  if(_tests)
    zelk_test(zelk_${group}_tests SOURCES ${_tests} DEPS ${ARG_TEST_DEPS} zelk_test_support)
  endif()
endfunction()
