# Runs a libFuzzer target once on every file in INPUTS; fails when any of
# them fails again.
foreach(name FUZZER INPUTS)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "replay_inputs.cmake needs -D${name}=...")
  endif()
endforeach()

file(GLOB inputs LIST_DIRECTORIES false "${INPUTS}/*")
list(SORT inputs)
if(NOT inputs)
  message(STATUS "no inputs in ${INPUTS}")
  return()
endif()
execute_process(COMMAND "${FUZZER}" ${inputs} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}) on an input of ${INPUTS}")
endif()
