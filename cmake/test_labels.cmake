# Tests whose harness is POSIX by its nature (a POSIX shell, tmpfs mounts,
# fork, FIFOs, signals, LD_PRELOAD) keep their label on POSIX systems and
# are labelled `posix` in a Windows build, where the windows test preset
# leaves them out.
#
# segsweep_test_label(<variable> <label>) sets <variable> to the label the
# tests get.
function(segsweep_test_label variable label)
  if(WIN32)
    set(${variable} posix PARENT_SCOPE)
  else()
    set(${variable} ${label} PARENT_SCOPE)
  endif()
endfunction()
