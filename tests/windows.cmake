# The Windows build's tests: the shared sources (tests/CMakeLists.txt) and the
# Windows cases, run under wine as one executable.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

add_executable(unit_tests
  ${shared_unit_tests}
  windows/child_process_windows_test.cpp
  windows/port_choice_windows_test.cpp
  windows/listener_owner_windows_test.cpp
  windows/log_file_windows_test.cpp
  windows/preferred_port_windows_test.cpp
  windows/private_dir_windows_test.cpp
  windows/fakes_windows.cpp
  windows/roles.cpp
)
target_link_libraries(unit_tests PRIVATE quillmeadow_core quillmeadow_frontend quillmeadow_production_url GTest::gtest_main
  quillmeadow_warnings)
target_compile_definitions(unit_tests PRIVATE QUILLMEADOW_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_test(NAME windows_unit_tests COMMAND unit_tests)
set_tests_properties(windows_unit_tests PROPERTIES LABELS windows TIMEOUT 300
  ENVIRONMENT "WINEDEBUG=-all;WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix")
target_include_directories(unit_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
