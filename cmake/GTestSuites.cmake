# qtr_add_gtest_suites(<target> LABEL <label> LAUNCHER <cmd...> ENVIRONMENT <k=v...> TIMEOUT <s>)
#
# Registers one CTest test per GoogleTest suite of <target>: one process runs
# all cases of a suite, instead of one process per case. The start of a test
# process (sanitizer runtime, Qt platform and fonts) costs far more than most
# cases, so this keeps the test run short while every case still runs; the
# output of a failing suite names each failing case ("[  FAILED  ] Suite.Case").
#
# Suites are listed when CTest starts (like gtest_discover_tests' PRE_TEST mode),
# so the list always matches the built executable.
set(QTR_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/GTestSuitesAdd.cmake)

function(qtr_add_gtest_suites target)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "LAUNCHER;ENVIRONMENT" ${ARGN})
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(QTR_SUITES_EXE \"$<TARGET_FILE:${target}>\")
set(QTR_SUITES_TARGET \"${target}\")
set(QTR_SUITES_LAUNCHER \"${ARG_LAUNCHER}\")
set(QTR_SUITES_ENVIRONMENT \"${ARG_ENVIRONMENT}\")
set(QTR_SUITES_LABEL \"${ARG_LABEL}\")
set(QTR_SUITES_TIMEOUT \"${ARG_TIMEOUT}\")
set(QTR_SUITES_OUTPUT \"${list_file}\")
set(QTR_SUITES_INCLUDE \"${include_file}\")
include(\"${QTR_GTEST_SUITES_SCRIPT}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
