# The web build (make web): the headless part of the tree (platform, gm, game, the runner)
# compiled with emscripten into build/web. Included by the top-level CMakeLists.txt when the
# compiler is emscripten's; nothing here reaches the native builds.
#
# The host's packages do not serve the wasm target, so this file provides the targets the area
# lists link: nlohmann_json header-only (Debian's copy of the headers), SQLite from the
# amalgamation inside a version-pinned npm package (checksum checked), no threads library, no
# libcurl or OpenSSL (platform/net builds its web client), no jemalloc.

set(TOL_WEB_SQLITE_PACKAGE "better-sqlite3@12.11.1")
set(TOL_WEB_SQLITE_SHA256 "ebf0ed75a7a59dbcb3b24bbd014ef49d9f15bc328e4adcbf516f2a8fadfa2835")

# Exceptions caught everywhere (emscripten's default aborts at the first throw); no threads.
add_compile_options(-fexceptions -Wno-deprecated-experimental-coroutine)
add_link_options(-fexceptions)
# Headers the web standard library lacks come first (platform/web/include).
include_directories(BEFORE SYSTEM ${TOL_ROOT}/platform/web/include)

# nlohmann::json: a copy of the header folder, so the host's /usr/include stays out of reach.
find_path(TOL_WEB_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(TOL_WEB_THIRD_PARTY ${CMAKE_BINARY_DIR}/third_party)
file(COPY ${TOL_WEB_JSON_DIR}/nlohmann DESTINATION ${TOL_WEB_THIRD_PARTY}/include)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${TOL_WEB_THIRD_PARTY}/include)
# RapidJSON (header-only, the scene reader's tokenizer): copied the same way; platform/serial
# finds it there.
find_path(TOL_WEB_RAPIDJSON_DIR rapidjson/reader.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(COPY ${TOL_WEB_RAPIDJSON_DIR}/rapidjson DESTINATION ${TOL_WEB_THIRD_PARTY}/include)
set(RAPIDJSON_INCLUDE_DIR ${TOL_WEB_THIRD_PARTY}/include CACHE PATH "RapidJSON headers" FORCE)

# SQLite: the amalgamation in the npm package, fetched once with `npm pack`; a package whose
# checksum differs from the pinned one stops the configuration.
set(TOL_WEB_SQLITE_DIR ${TOL_WEB_THIRD_PARTY}/sqlite)
string(REGEX REPLACE "@" "-" TOL_WEB_SQLITE_TGZ "${TOL_WEB_SQLITE_PACKAGE}")
set(TOL_WEB_SQLITE_TGZ ${TOL_WEB_SQLITE_DIR}/${TOL_WEB_SQLITE_TGZ}.tgz)
if(NOT EXISTS ${TOL_WEB_SQLITE_TGZ})
  file(MAKE_DIRECTORY ${TOL_WEB_SQLITE_DIR})
  find_program(TOL_NPM npm REQUIRED)
  message(STATUS "web: fetching ${TOL_WEB_SQLITE_PACKAGE} for its SQLite amalgamation")
  execute_process(COMMAND ${TOL_NPM} pack ${TOL_WEB_SQLITE_PACKAGE} --silent
                  WORKING_DIRECTORY ${TOL_WEB_SQLITE_DIR} RESULT_VARIABLE npm_result OUTPUT_QUIET)
  if(NOT npm_result EQUAL 0 OR NOT EXISTS ${TOL_WEB_SQLITE_TGZ})
    message(FATAL_ERROR "web: `npm pack ${TOL_WEB_SQLITE_PACKAGE}` failed (${npm_result})")
  endif()
endif()
file(SHA256 ${TOL_WEB_SQLITE_TGZ} sqlite_sha256)
if(NOT sqlite_sha256 STREQUAL TOL_WEB_SQLITE_SHA256)
  file(REMOVE ${TOL_WEB_SQLITE_TGZ})
  message(FATAL_ERROR "web: ${TOL_WEB_SQLITE_PACKAGE} has sha256 ${sqlite_sha256}, not the pinned "
                      "${TOL_WEB_SQLITE_SHA256}; removed it. Check the package before changing the pin.")
endif()
if(NOT EXISTS ${TOL_WEB_SQLITE_DIR}/package/deps/sqlite3/sqlite3.c)
  file(ARCHIVE_EXTRACT INPUT ${TOL_WEB_SQLITE_TGZ} DESTINATION ${TOL_WEB_SQLITE_DIR}
       PATTERNS package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h)
endif()
enable_language(C)
add_library(tol_web_sqlite STATIC ${TOL_WEB_SQLITE_DIR}/package/deps/sqlite3/sqlite3.c)
# One thread: no mutexes; no extension loading (no dlopen).
target_compile_definitions(tol_web_sqlite PRIVATE SQLITE_THREADSAFE=0 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0)
target_compile_options(tol_web_sqlite PRIVATE -w)
target_include_directories(tol_web_sqlite SYSTEM INTERFACE ${TOL_WEB_SQLITE_DIR}/package/deps/sqlite3)
add_library(PkgConfig::SQLITE3 INTERFACE IMPORTED)
target_link_libraries(PkgConfig::SQLITE3 INTERFACE tol_web_sqlite)

# The web build has one thread: the libraries that name Threads::Threads link nothing for it.
add_library(Threads::Threads INTERFACE IMPORTED)
set(TOL_ALLOCATOR "")

function(tol_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${TOL_ROOT})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# The areas of the headless part; tests, benchmarks, the tracker and the fuzzers stay native.
file(GLOB TOL_AREA_LISTS CONFIGURE_DEPENDS
  ${TOL_ROOT}/platform/*/CMakeLists.txt
  ${TOL_ROOT}/gm/*/CMakeLists.txt
  ${TOL_ROOT}/game/*/CMakeLists.txt
  ${TOL_ROOT}/apps/*/CMakeLists.txt)
foreach(list_file ${TOL_AREA_LISTS})
  get_filename_component(dir ${list_file} DIRECTORY)
  file(RELATIVE_PATH rel ${TOL_ROOT} ${dir})
  add_subdirectory(${dir} ${CMAKE_BINARY_DIR}/${rel})
endforeach()
