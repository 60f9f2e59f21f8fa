# V8 from Debian's libnode. scripts/setup unpacks libnode108 and libnode-dev
# under build/deps (the package conflicts with the machine's Node.js, so it is
# not installed); every build configuration takes them from there.
set(OVRELTA_V8_ROOT "${CMAKE_SOURCE_DIR}/build/deps/usr" CACHE PATH "Where libnode's headers and library are unpacked")
find_path(OVRELTA_V8_INCLUDE_DIR v8.h PATHS "${OVRELTA_V8_ROOT}/include/node" NO_DEFAULT_PATH)
find_library(OVRELTA_V8_LIBRARY NAMES node PATHS "${OVRELTA_V8_ROOT}/lib/x86_64-linux-gnu" NO_DEFAULT_PATH)
if(NOT OVRELTA_V8_INCLUDE_DIR OR NOT OVRELTA_V8_LIBRARY)
  message(FATAL_ERROR "V8 (libnode) not found under ${OVRELTA_V8_ROOT}: run scripts/setup")
endif()
find_package(ICU REQUIRED COMPONENTS uc i18n)

# Seen from this build's own tree, as an installed package's headers are
# seen from outside the sources (the other configurations' build folders
# reach build/deps in the source tree).
set(OVRELTA_V8_INCLUDE_LINK "${CMAKE_BINARY_DIR}/v8_include")
file(CREATE_LINK "${OVRELTA_V8_INCLUDE_DIR}" "${OVRELTA_V8_INCLUDE_LINK}" SYMBOLIC)

add_library(v8_installed INTERFACE)
target_include_directories(v8_installed SYSTEM INTERFACE "${OVRELTA_V8_INCLUDE_LINK}")
target_link_libraries(v8_installed INTERFACE "${OVRELTA_V8_LIBRARY}" ICU::i18n ICU::uc)
# libnode is built without RTTI: UBSan's check of dynamic types would need
# V8's type information, which the library does not carry.
target_compile_options(v8_installed INTERFACE -fno-sanitize=vptr)
