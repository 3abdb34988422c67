# Lists a test binary's tests for CTest, run after each link of the binary (cmake -P):
#   cmake -D KX_EXE=... -D KX_WORKDIR=... -D KX_OUT=... -D KX_ENV=... -D KX_OWN=... \
#     -D KX_LONG=... -D KX_PER_PROCESS=... -P GTestSuites.cmake
# A process of the Debug build spends seconds loading the sanitized layers before its first
# test, more than most tests take, so a binary's suites share processes: each CTest entry runs
# whole suites, one after another, up to KX_PER_PROCESS tests (a larger suite runs alone), and
# is named after them ("Suite@binary", "SuiteA+SuiteB@binary").
# Tests that need a process of their own (death tests, tests of what happens at exit) match one
# of the KX_OWN patterns and get one, named "Suite.Test".
# The suites of KX_LONG ("Suite@binary" or "Suite@binary=N", comma-separated, longest first)
# take many seconds: each runs apart, over N processes where given, and CTest starts them first
# (their COST; every other entry costs its number of tests), so that no long entry starts last
# and holds up the end of the run. A suite split over as many processes as it has tests gives
# each test an entry named "Suite.Test"; fewer make entries "Suite@binary#i" that share its
# tests out in turn.
# KX_OUT.cmake holds that list; KX_OUT_each.cmake gives every test its own process, for
# `KX_TEST_EACH=1 ctest -R 'Suite.Test'`.

# Appends to the gtest filter in `filter_var` the tests of `apart` (a list) as negative patterns:
# tests that run in processes of their own.
function(kx_leave_out filter_var apart)
  if(apart)
    list(JOIN apart ":" others)
    set(${filter_var} "${${filter_var}}:-${others}" PARENT_SCOPE)
  endif()
endfunction()

function(kx_register_gtests listing exe workdir out environment own_patterns long_suites per_process each)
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
  # The long suites of this binary: their split and their cost (the first listed, the highest).
  list(LENGTH long_suites long_count)
  set(rank 0)
  foreach(item IN LISTS long_suites)
    if(item MATCHES "^([^@=]+)@([^@=]+)(=([0-9]+))?$" AND CMAKE_MATCH_2 STREQUAL binary)
      set(long_${CMAKE_MATCH_1} 1)
      if(CMAKE_MATCH_4)
        set(long_${CMAKE_MATCH_1} ${CMAKE_MATCH_4})
      endif()
      math(EXPR long_cost_${CMAKE_MATCH_1} "100000 * (${long_count} - ${rank})")
    endif()
    math(EXPR rank "${rank} + 1")
  endforeach()

  set(script "")
  set(count 0)
  # Adds an entry that runs the tests the filter selects, as long as they would take one by one,
  # less the start-ups.
  macro(kx_entry name filter tests cost)
    math(EXPR timeout "300 + 60 * (${tests} - 1)")
    if(timeout GREATER 1800)
      set(timeout 1800)
    endif()
    string(APPEND script "add_test([==[${name}]==] [==[${exe}]==] [==[--gtest_filter=${filter}]==])\n")
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${workdir}]==] ENVIRONMENT [==[${environment}]==] TIMEOUT ${timeout} COST ${cost})\n")
    math(EXPR count "${count} + 1")
  endmacro()
  # The suites gathered for the next shared process.
  set(pack_names "")
  set(pack_filters "")
  set(pack_apart "")
  set(pack_tests 0)
  macro(kx_flush_pack)
    if(pack_tests GREATER 0)
      list(JOIN pack_names "+" pack_name)
      list(JOIN pack_filters ":" pack_filter)
      kx_leave_out(pack_filter "${pack_apart}")
      kx_entry("${pack_name}@${binary}" "${pack_filter}" ${pack_tests} ${pack_tests})
    endif()
    set(pack_names "")
    set(pack_filters "")
    set(pack_apart "")
    set(pack_tests 0)
  endmacro()

  foreach(suite IN LISTS suites)
    set(shared "")
    set(apart "")
    set(cost 1)
    if(DEFINED long_cost_${suite})
      set(cost ${long_cost_${suite}})
    endif()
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
        string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${workdir}]==] ENVIRONMENT [==[${environment}]==] SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==] DISABLED ${disabled} COST ${cost})\n")
        math(EXPR count "${count} + 1")
      elseif(NOT disabled)
        list(APPEND shared "${name}")
      endif()
    endforeach()
    list(LENGTH shared tests)
    if(tests EQUAL 0)
      continue()
    endif()
    if(DEFINED long_${suite})
      set(parts ${long_${suite}})
      if(parts GREATER 1 AND parts GREATER_EQUAL tests)
        foreach(name IN LISTS shared)
          kx_entry("${name}" "${name}" 1 ${cost})
        endforeach()
      elseif(parts GREATER 1)
        set(index 0)
        foreach(name IN LISTS shared)
          math(EXPR part "${index} % ${parts} + 1")
          list(APPEND part_${part} "${name}")
          math(EXPR index "${index} + 1")
        endforeach()
        foreach(part RANGE 1 ${parts})
          list(LENGTH part_${part} part_tests)
          list(JOIN part_${part} ":" filter)
          kx_entry("${suite}@${binary}#${part}" "${filter}" ${part_tests} ${cost})
          set(part_${part} "")
        endforeach()
      else()
        set(filter "${suite}.*")
        kx_leave_out(filter "${apart}")
        kx_entry("${suite}@${binary}" "${filter}" ${tests} ${cost})
      endif()
      continue()
    endif()
    math(EXPR after "${pack_tests} + ${tests}")
    if(after GREATER per_process)
      kx_flush_pack()
    endif()
    list(APPEND pack_names "${suite}")
    list(APPEND pack_filters "${suite}.*")
    list(APPEND pack_apart ${apart})
    math(EXPR pack_tests "${pack_tests} + ${tests}")
  endforeach()
  kx_flush_pack()
  if(count EQUAL 0)
    message(WARNING "${exe} lists no tests")
  endif()
  file(WRITE "${out}" "${script}")
endfunction()

if(KX_EXE)
  # Only the listing runs here: a leak report at its exit is no concern of the build's.
  set(ENV{ASAN_OPTIONS} "detect_leaks=0")
  # The bound is for a listing that hangs, not a slow one: on a busy two-core machine a
  # sanitized binary can take minutes to start, and that must not fail the build.
  execute_process(COMMAND "${KX_EXE}" --gtest_list_tests
    WORKING_DIRECTORY "${KX_WORKDIR}"
    TIMEOUT 600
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
  string(REPLACE "," ";" long "${KX_LONG}")
  if(NOT KX_PER_PROCESS)
    set(KX_PER_PROCESS 1)
  endif()
  kx_register_gtests("${listing}" "${KX_EXE}" "${KX_WORKDIR}" "${KX_OUT}.cmake" "${env}" "${KX_OWN}" "${long}" ${KX_PER_PROCESS} FALSE)
  kx_register_gtests("${listing}" "${KX_EXE}" "${KX_WORKDIR}" "${KX_OUT}_each.cmake" "${env}" "${KX_OWN}" "" 1 TRUE)
endif()
