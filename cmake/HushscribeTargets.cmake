# Warnings and defaults that every target of ours shares; third-party code is not built here.
function(hushscribe_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()

# A static library of one subsystem: hushscribe_library(name SOURCES ... DEPENDS ...)
function(hushscribe_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
  hushscribe_defaults(${name})
endfunction()

# Labels and locks for the tests gtest_discover_tests finds in `target`, each of them several
# values if need be: hushscribe_discovered_tests_properties(target LABELS ... RESOURCE_LOCK ...).
# Discovery would pass its own PROPERTIES on as one flat list, keeping only the first value of
# each, so these are set by a script that CTest reads after discovery's.
function(hushscribe_discovered_tests_properties target)
  cmake_parse_arguments(ARG "" "" "LABELS;RESOURCE_LOCK" ${ARGN})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
  file(WRITE ${script} "set_tests_properties(\${${target}_TESTS} PROPERTIES\n"
    "  LABELS \"${ARG_LABELS}\" RESOURCE_LOCK \"${ARG_RESOURCE_LOCK}\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# A GoogleTest executable registered with CTest:
#   hushscribe_test(name [QT_APPLICATION] SOURCES ... DEPENDS ... [LABELS ...] [RESOURCE_LOCK lock])
# QT_APPLICATION runs the tests inside a QApplication, for code that needs an event loop or widgets.
# LABELS: "desktop" for tests that need the X server, session bus or sound server that scripts/test
# starts, "slow" for tests that take seconds; tests without labels are "unit" tests.
# RESOURCE_LOCK: tests that share one lock never run at the same time.
function(hushscribe_test name)
  cmake_parse_arguments(ARG "QT_APPLICATION" "RESOURCE_LOCK" "SOURCES;DEPENDS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_QT_APPLICATION)
    target_link_libraries(${name} PRIVATE hushscribe_qt_test_main)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  hushscribe_defaults(${name})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  hushscribe_discovered_tests_properties(${name} LABELS ${ARG_LABELS}
    RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
endfunction()
