# scenario_discover_tests(<target>
#                         [EXTRA_ARGS <arg>...]
#                         [PROPERTIES <name> <value>...]
#                         [TEST_PREFIX <prefix>]
#                         [WORKING_DIRECTORY <dir>]
#                         [DISCOVERY_TIMEOUT <seconds>])
#
# Registers each scenario of the scenario program <target> as a CTest test of
# its own, named <prefix><scenario name>, that runs
# "<program> --exact <scenario name> <extra args>". After each build of
# <target> the program lists its scenarios; the ignored ones are registered
# with the DISABLED property. EXTRA_ARGS are passed to the test runs only,
# not to the listing.

function(scenario_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_PREFIX;WORKING_DIRECTORY;DISCOVERY_TIMEOUT" "EXTRA_ARGS;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "scenario_discover_tests: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "scenario_discover_tests: ${target} is not a target")
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  if(NOT arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 10)
  endif()

  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_scenarios")
  if(multi_config)
    set(config_base "${base}-$<CONFIG>")
    set(config_include "${base}-\${CTEST_CONFIGURATION_TYPE}_tests.cmake")
  else()
    set(config_base "${base}")
    set(config_include "${base}_tests.cmake")
  endif()
  set(names_file "${config_base}_names.cmake")

  # The list comes from the program after each build ...
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS "${names_file}"
    COMMAND "${CMAKE_COMMAND}"
      "-DPROGRAM=$<TARGET_FILE:${target}>"
      "-DNAMES_FILE=${names_file}"
      "-DWORKING_DIRECTORY=${arg_WORKING_DIRECTORY}"
      "-DTIMEOUT=${arg_DISCOVERY_TIMEOUT}"
      -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ScenarioAddTests.cmake"
    VERBATIM)

  # ... and the tests are made from it when CTest reads this directory, so
  # that a change of arguments needs no new build.
  _scenario_bracket_list(extra_args ${arg_EXTRA_ARGS})
  _scenario_bracket_list(properties ${arg_PROPERTIES})
  _scenario_bracket_list(quoted_prefix "${arg_TEST_PREFIX}")
  _scenario_bracket_list(quoted_dir "${arg_WORKING_DIRECTORY}")
  file(GENERATE OUTPUT "${config_base}_tests.cmake" CONTENT
"set(_scenario_program [==[$<TARGET_FILE:${target}>]==])
set(_scenario_prefix ${quoted_prefix})
if(NOT EXISTS [==[${names_file}]==])
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
  return()
endif()
include([==[${names_file}]==])
foreach(_scenario_name IN LISTS _scenario_names)
  set(_scenario_test \"\${_scenario_prefix}\${_scenario_name}\")
  add_test(\"\${_scenario_test}\" \"\${_scenario_program}\" --exact \"\${_scenario_name}\" ${extra_args})
  set_tests_properties(\"\${_scenario_test}\" PROPERTIES WORKING_DIRECTORY ${quoted_dir} ${properties})
  list(FIND _scenario_ignored \"\${_scenario_name}\" _scenario_at)
  if(NOT _scenario_at EQUAL -1)
    set_tests_properties(\"\${_scenario_test}\" PROPERTIES DISABLED TRUE)
  endif()
endforeach()
")
  set(include_file "${base}_include.cmake")
  file(WRITE "${include_file}" "include(\"${config_include}\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# Each element as a bracket argument, so that no character in it is special.
function(_scenario_bracket_list out)
  set(quoted "")
  foreach(item IN LISTS ARGN)
    string(APPEND quoted " [==[${item}]==]")
  endforeach()
  string(STRIP "${quoted}" quoted)
  set(${out} "${quoted}" PARENT_SCOPE)
endfunction()
