# Run by CTest through a test include file (see GTestSuites.cmake): lists the
# suites of one test executable and adds one test per suite.
if(NOT EXISTS "${QTR_SUITES_EXE}")
  add_test("${QTR_SUITES_TARGET}_NOT_BUILT" "${QTR_SUITES_EXE}")
  return()
endif()

# The list is kept beside the executable and made again only when it or the
# tests' environment (in the include file) changed.
if(NOT EXISTS "${QTR_SUITES_OUTPUT}" OR "${QTR_SUITES_EXE}" IS_NEWER_THAN "${QTR_SUITES_OUTPUT}"
   OR "${QTR_SUITES_INCLUDE}" IS_NEWER_THAN "${QTR_SUITES_OUTPUT}")
  execute_process(
    COMMAND ${QTR_SUITES_LAUNCHER} ${QTR_SUITES_ENVIRONMENT} "${QTR_SUITES_EXE}" --gtest_list_tests
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result
    TIMEOUT 120)
  if(NOT result EQUAL 0)
    string(REPLACE "\n" "\n    " errors "${errors}")
    message(WARNING "Listing the tests of ${QTR_SUITES_EXE} failed (${result}):\n    ${errors}")
    add_test("${QTR_SUITES_TARGET}_NOT_LISTED" "${QTR_SUITES_EXE}" --gtest_list_tests)
    return()
  endif()
  set(content "")
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # Suite lines start in the first column and end with "."; a typed or
    # parameterised suite carries a comment after it.
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      string(APPEND content
        "add_test([==[${suite}]==] ${QTR_SUITES_LAUNCHER} ${QTR_SUITES_ENVIRONMENT} [==[${QTR_SUITES_EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${QTR_SUITES_LABEL}]==] TIMEOUT ${QTR_SUITES_TIMEOUT})\n")
    endif()
  endforeach()
  file(WRITE "${QTR_SUITES_OUTPUT}" "${content}")
endif()
include("${QTR_SUITES_OUTPUT}")
