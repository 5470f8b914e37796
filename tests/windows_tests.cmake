# GoogleTest from Debian's source, cross-built with the rest.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

file(GLOB FERRYWISE_WIN_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win/*.cpp)
add_executable(ferrywise_win_tests
  support/test_main.cpp
  support/http_client.cpp
  base/error_test.cpp
  platform/json_test.cpp
  platform/win_path_test.cpp
  platform/profile_places_test.cpp
  platform/local_time_test.cpp
  platform/unicode_case_test.cpp
  platform/command_line_test.cpp
  regtext/reg_text_test.cpp
  backup/sha1_test.cpp
  backup/winzip_aes_test.cpp
  backup/zip_records_test.cpp
  backup/zip_reader_test.cpp
  backup/manifest_test.cpp
  backup/restore_target_test.cpp
  nettransfer/records_test.cpp
  nettransfer/gzip_test.cpp
  nettransfer/pin_test.cpp
  nettransfer/pin_lockout_test.cpp
  nettransfer/tls_identity_test.cpp
  nettransfer/received_rows_test.cpp
  scanner/format_size_test.cpp
  scanner/model_json_test.cpp
  shell/event_hub_test.cpp
  shell/dialog_broker_test.cpp
  shell/rpc_binding_test.cpp
  shell/window_launcher_test.cpp
  ${FERRYWISE_WIN_TESTS})
target_include_directories(ferrywise_win_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
set_target_properties(ferrywise_win_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_link_libraries(ferrywise_win_tests PRIVATE ferrywise_shell ferrywise_nettransfer gtest gmock Boost::headers
                      ZLIB::ZLIB OpenSSL::Crypto)
# zip_writer, frames and http_server tests use POSIX calls of their own (setenv, rlimits, raw sockets); the
# program test under Wine (tests/wine/) covers the HTTP server from outside.
# Run under Wine by scripts/test-windows, in one process (starting Wine per test would cost seconds each).
add_test(NAME WindowsSuites COMMAND ferrywise_win_tests)
