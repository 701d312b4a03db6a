# zo_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>])
#
# Declares one GoogleTest executable and registers its tests with CTest. Labels choose
# what a run covers: "engine" and "channel" also run under the sanitizers, "slow" is left
# out of the default run, "gui" needs QT_QPA_PLATFORM=offscreen.
#
# The discovered tests carry the labels joined into one, "engine-slow" for LABELS engine slow:
# gtest_discover_tests flattens a list of labels into its property list, and CTest's -L/-LE take
# regular expressions, so "-L engine" and "-LE slow" still choose such a test correctly.
include(GoogleTest)

function(zo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  list(JOIN ARG_LABELS "-" labels)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# Every test program runs with a home, a temporary folder and XDG folders of its own inside the
# build tree (cmake/zo_test_env.sh), never the machine's: what those hold cannot change a result.
# Test programs built here get the launcher in front of them: CMake before 3.29 has no test
# launcher, and a target's emulator is what add_test() and gtest_discover_tests() put there.
# A test whose command is a script names ${ZO_TEST_LAUNCHER} itself.
set(ZO_TEST_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/zo_test_env.sh ${CMAKE_BINARY_DIR}/test-env)
if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.29)
  set(CMAKE_TEST_LAUNCHER ${ZO_TEST_LAUNCHER})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZO_TEST_LAUNCHER})
endif()
