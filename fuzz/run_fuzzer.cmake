# Runs a libFuzzer target for SECONDS seconds over the working corpus CORPUS,
# first adding the seeds from SEEDS, with inputs of at most MAX_LEN bytes and
# the tokens of DICTIONARY. EXTRA_CORPUS, when given, names a further folder
# of inputs that is read but never written. Fails when the fuzzer reports
# anything; the failing input is then in ARTIFACTS.
foreach(name FUZZER SEEDS CORPUS ARTIFACTS DICTIONARY SECONDS MAX_LEN)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "run_fuzzer.cmake needs -D${name}=...")
  endif()
endforeach()

file(MAKE_DIRECTORY "${CORPUS}" "${ARTIFACTS}")
file(COPY "${SEEDS}/" DESTINATION "${CORPUS}")
execute_process(
  COMMAND "${FUZZER}"
    -max_total_time=${SECONDS}
    -max_len=${MAX_LEN}
    -timeout=20
    -dict=${DICTIONARY}
    -artifact_prefix=${ARTIFACTS}/
    -print_final_stats=1
    "${CORPUS}" ${EXTRA_CORPUS}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); the input is in ${ARTIFACTS}")
endif()
