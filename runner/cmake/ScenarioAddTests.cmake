# Run after a build of a scenario program: lists its scenarios, and the
# ignored ones among them, into NAMES_FILE for the CTest include file.
# Expects PROGRAM, NAMES_FILE, WORKING_DIRECTORY and TIMEOUT.

function(scenario_list_names out)
  execute_process(COMMAND "${PROGRAM}" --list --format terse ${ARGN}
    WORKING_DIRECTORY "${WORKING_DIRECTORY}"
    TIMEOUT ${TIMEOUT}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Listing the scenarios of ${PROGRAM} failed (${status}):\n${listing}${errors}")
  endif()
  set(names "")
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^(.+): (test|benchmark)$")
      string(APPEND names " [==[${CMAKE_MATCH_1}]==]")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# A shard asked of the build's environment must not shrink the list.
unset(ENV{TEST_TOTAL_SHARDS})
unset(ENV{TEST_SHARD_INDEX})
scenario_list_names(all)
scenario_list_names(ignored --ignored)
file(WRITE "${NAMES_FILE}" "set(_scenario_names${all})\nset(_scenario_ignored${ignored})\n")
