# Lists a test binary's tests for CTest, run after each link of the binary (cmake -P):
#   cmake -D KX_EXE=... -D KX_WORKDIR=... -D KX_OUT=... -D KX_ENV=... -D KX_OWN=... -P GTestSuites.cmake
# Each test suite runs in one process: a process of the Debug build spends seconds loading the
# sanitized layers before its first test, more than most tests take. Tests that need a process
# of their own (death tests, tests of what happens at exit) match one of the KX_OWN patterns and
# get one. KX_OUT.cmake holds that list; KX_OUT_each.cmake gives every test its own process,
# for `KX_TEST_EACH=1 ctest -R 'Suite.Test'`.

function(kx_register_gtests listing exe workdir out environment own_patterns each)
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(tests_${suite} "")
    elseif(suite AND line MATCHES "^  ([^ #]+)( .*)?$")
      list(APPEND tests_${suite} "${CMAKE_MATCH_1}")
    endif()
  endforeach()

  get_filename_component(binary "${exe}" NAME)
  string(REGEX REPLACE "^test_" "" binary "${binary}")
  set(script "")
  set(count 0)
  foreach(suite IN LISTS suites)
    set(shared 0)
    set(apart "")
    foreach(test IN LISTS tests_${suite})
      set(name "${suite}.${test}")
      set(disabled FALSE)
      if(suite MATCHES "^DISABLED_" OR test MATCHES "^DISABLED_")
        set(disabled TRUE)
      endif()
      set(own ${each})
      foreach(pattern IN LISTS own_patterns)
        if(name MATCHES "${pattern}")
          set(own TRUE)
        endif()
      endforeach()
      if(own)
        list(APPEND apart "${name}")
        string(APPEND script "add_test([==[${name}]==] [==[${exe}]==] [==[--gtest_filter=${name}]==] [==[--gtest_also_run_disabled_tests]==])\n")
        string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${workdir}]==] ENVIRONMENT [==[${environment}]==] SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==] DISABLED ${disabled})\n")
        math(EXPR count "${count} + 1")
      elseif(NOT disabled)
        math(EXPR shared "${shared} + 1")
      endif()
    endforeach()
    if(shared GREATER 0)
      set(filter "${suite}.*")
      if(apart)
        list(JOIN apart ":" others)
        string(APPEND filter ":-${others}")
      endif()
      # As long as its tests would take one by one, less the start-ups.
      math(EXPR timeout "300 + 60 * (${shared} - 1)")
      if(timeout GREATER 1800)
        set(timeout 1800)
      endif()
      # Suites of one name live in several binaries: the binary's folder tells them apart.
      set(entry "${suite}@${binary}")
      string(APPEND script "add_test([==[${entry}]==] [==[${exe}]==] [==[--gtest_filter=${filter}]==])\n")
      string(APPEND script "set_tests_properties([==[${entry}]==] PROPERTIES WORKING_DIRECTORY [==[${workdir}]==] ENVIRONMENT [==[${environment}]==] TIMEOUT ${timeout})\n")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(count EQUAL 0)
    message(WARNING "${exe} lists no tests")
  endif()
  file(WRITE "${out}" "${script}")
endfunction()

if(KX_EXE)
  # Only the listing runs here: a leak report at its exit is no concern of the build's.
  set(ENV{ASAN_OPTIONS} "detect_leaks=0")
  execute_process(COMMAND "${KX_EXE}" --gtest_list_tests
    WORKING_DIRECTORY "${KX_WORKDIR}"
    TIMEOUT 120
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${KX_EXE} failed (${result}):\n${listing}\n${errors}")
  endif()
  # The undefined-behaviour checker's suppressions (tests/ubsan.supp) hold for every test,
  # however CTest is started.
  set(env "${KX_ENV}")
  if(DEFINED KX_UBSAN_OPTIONS)
    list(APPEND env "UBSAN_OPTIONS=${KX_UBSAN_OPTIONS}")
  endif()
  kx_register_gtests("${listing}" "${KX_EXE}" "${KX_WORKDIR}" "${KX_OUT}.cmake" "${env}" "${KX_OWN}" FALSE)
  kx_register_gtests("${listing}" "${KX_EXE}" "${KX_WORKDIR}" "${KX_OUT}_each.cmake" "${env}" "${KX_OWN}" TRUE)
endif()
