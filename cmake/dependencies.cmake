# The one place that finds the Debian packages the build uses; scripts/setup installs them.
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(tomlplusplus 3.3 REQUIRED)
# The XML of Maven and MSBuild project files.
find_package(pugixml REQUIRED)
find_package(SQLite3 REQUIRED)
pkg_check_modules(zstd REQUIRED IMPORTED_TARGET libzstd)
# Secret patterns, with JIT and match limits.
pkg_check_modules(pcre2 REQUIRED IMPORTED_TARGET libpcre2-8)
find_package(ICU REQUIRED COMPONENTS uc)
if(QV_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QV_BENCH)
  find_package(benchmark REQUIRED)
endif()

# BLAKE3's C sources come with Debian's librust-blake3-dev; they are compiled from
# where the package puts them, never copied into this repository.
file(GLOB QV_BLAKE3_DIRS LIST_DIRECTORIES true "/usr/share/cargo/registry/blake3-*/c")
list(SORT QV_BLAKE3_DIRS)
list(POP_BACK QV_BLAKE3_DIRS QV_BLAKE3_DIR)
if(NOT QV_BLAKE3_DIR OR NOT EXISTS "${QV_BLAKE3_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3's C sources are missing: run scripts/setup (package librust-blake3-dev)")
endif()
add_library(qv_blake3 STATIC
  "${QV_BLAKE3_DIR}/blake3.c"
  "${QV_BLAKE3_DIR}/blake3_dispatch.c"
  "${QV_BLAKE3_DIR}/blake3_portable.c")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  target_sources(qv_blake3 PRIVATE
    "${QV_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S"
    "${QV_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S"
    "${QV_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S"
    "${QV_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S")
else()
  target_compile_definitions(qv_blake3 PRIVATE BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
# Third-party code: its warnings are not ours to fix, and it is always optimised.
target_compile_options(qv_blake3 PRIVATE -w -O3)
set_target_properties(qv_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(qv_blake3 SYSTEM PUBLIC "${QV_BLAKE3_DIR}")

# The interface's files are stored brotli-compressed in the program.
pkg_check_modules(brotli REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
# Policy hashes of the interface's scripts, and TLS for the live channel.
find_package(OpenSSL REQUIRED COMPONENTS Crypto SSL)
# The clipboard and the file dialogs.
pkg_check_modules(gtk REQUIRED IMPORTED_TARGET gtk+-3.0)
# The window and its web view.
pkg_check_modules(webkit REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 libsoup-3.0)
# Desktop notices on the session bus, and the tests' stand-in notification service.
pkg_check_modules(gio REQUIRED IMPORTED_TARGET gio-2.0)
# The agent registry, agent downloads and language packs: HTTP with TLS, the
# archives they come in, and the publisher's minisign key that checks a pack.
find_package(CURL REQUIRED)
# Asio for the tool server's event loop, and Beast over it for the tests'
# stand-in team server (header-only). Exactly 1.81: 1.74 conflicts with it.
find_package(Boost 1.81 EXACT REQUIRED)
find_package(Threads REQUIRED)
find_package(LibArchive REQUIRED)
pkg_check_modules(sodium REQUIRED IMPORTED_TARGET libsodium)
# Argon2id password hashes: the account's local verifier, and the stand-in team server's.
pkg_check_modules(argon2 REQUIRED IMPORTED_TARGET libargon2)
