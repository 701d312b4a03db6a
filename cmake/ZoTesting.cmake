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
