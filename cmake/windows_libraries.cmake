# Libraries of the Windows cross-build. zlib comes from the MinGW sysroot; OpenSSL and utf8proc are the
# static builds of scripts/windows-deps (FERRYWISE_MINGW_OPENSSL, FERRYWISE_MINGW_UTF8PROC: their prefixes);
# Boost, nlohmann-json and xxHash (inlined) are header-only, so the Linux packages' headers serve. Those are staged in a
# folder of their own: adding /usr/include itself would put glibc's headers before MinGW's.
foreach(prefix FERRYWISE_MINGW_OPENSSL FERRYWISE_MINGW_UTF8PROC)
  if(NOT ${prefix} OR NOT IS_DIRECTORY "${${prefix}}/lib")
    message(FATAL_ERROR "${prefix} must name the prefix that scripts/windows-deps printed")
  endif()
endforeach()

add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
# Beast and Asio make more sections than the default object format allows.
add_compile_options(-Wa,-mbig-obj)

set(FERRYWISE_STAGED_INCLUDE ${CMAKE_BINARY_DIR}/staged-include)
file(MAKE_DIRECTORY ${FERRYWISE_STAGED_INCLUDE})
foreach(dir boost nlohmann xxhash.h)
  if(NOT EXISTS ${FERRYWISE_STAGED_INCLUDE}/${dir})
    if(NOT EXISTS /usr/include/${dir})
      message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/windows-deps")
    endif()
    file(CREATE_LINK /usr/include/${dir} ${FERRYWISE_STAGED_INCLUDE}/${dir} SYMBOLIC)
  endif()
endforeach()

add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${FERRYWISE_STAGED_INCLUDE}
                      INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                      ${FERRYWISE_STAGED_INCLUDE})

add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION ${FERRYWISE_MINGW_OPENSSL}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${FERRYWISE_MINGW_OPENSSL}/include
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;user32;advapi32;bcrypt")
add_library(OpenSSL::SSL STATIC IMPORTED)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION ${FERRYWISE_MINGW_OPENSSL}/lib/libssl.a
  INTERFACE_INCLUDE_DIRECTORIES ${FERRYWISE_MINGW_OPENSSL}/include
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)

add_library(ferrywise_utf8proc STATIC IMPORTED)
set_target_properties(ferrywise_utf8proc PROPERTIES
  IMPORTED_LOCATION ${FERRYWISE_MINGW_UTF8PROC}/lib/libutf8proc.a
  INTERFACE_INCLUDE_DIRECTORIES ${FERRYWISE_MINGW_UTF8PROC}/include
  INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)

find_library(FERRYWISE_MINGW_ZLIB NAMES libz.a REQUIRED)
find_path(FERRYWISE_MINGW_ZLIB_INCLUDE zlib.h REQUIRED)
add_library(ZLIB::ZLIB STATIC IMPORTED)
set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION ${FERRYWISE_MINGW_ZLIB}
                      INTERFACE_INCLUDE_DIRECTORIES ${FERRYWISE_MINGW_ZLIB_INCLUDE})
