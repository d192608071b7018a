# What the Windows build takes in place of Debian's Linux libraries. Nothing
# is downloaded: Boost's headers are Debian's own (JSON and URL compiled from
# their headers), the Brotli decoder is vendored, googletest is built from
# Debian's sources; without ICU, the Unicode categories come from Node's
# tables (CMakeLists.txt).
enable_language(C)

add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000000
  UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN
  _POSIX_THREAD_SAFE_FUNCTIONS)  # gmtime_r
# One executable each, with no MinGW runtime DLL beside it.
add_link_options(-static)

# Debian's Boost headers, reached through a folder of their own: the host's
# /usr/include as a whole would bring glibc's headers in.
find_path(QUILLMEADOW_BOOST_HEADERS boost/version.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/boost-headers)
file(CREATE_LINK ${QUILLMEADOW_BOOST_HEADERS}/boost ${CMAKE_BINARY_DIR}/boost-headers/boost SYMBOLIC)
add_library(quillmeadow_boost STATIC ${PROJECT_SOURCE_DIR}/cmake/windows/boost_json_url.cpp)
target_include_directories(quillmeadow_boost SYSTEM PUBLIC ${CMAKE_BINARY_DIR}/boost-headers)
target_compile_definitions(quillmeadow_boost PUBLIC BOOST_ALL_NO_LIB)
target_link_libraries(quillmeadow_boost PUBLIC ws2_32 mswsock)

set(brotli ${PROJECT_SOURCE_DIR}/third_party/brotli)
add_library(quillmeadow_brotlidec STATIC
  ${brotli}/common/constants.c ${brotli}/common/context.c ${brotli}/common/dictionary.c
  ${brotli}/common/platform.c ${brotli}/common/transform.c
  ${brotli}/dec/bit_reader.c ${brotli}/dec/decode.c ${brotli}/dec/huffman.c ${brotli}/dec/state.c)
target_include_directories(quillmeadow_brotlidec SYSTEM PUBLIC ${brotli}/include)

set(quillmeadow_system_libs quillmeadow_boost quillmeadow_brotlidec shell32 ole32 advapi32 iphlpapi)
