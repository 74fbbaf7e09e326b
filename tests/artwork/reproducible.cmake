# Runs the artwork tool twice into fresh folders; both runs must give the same
# bytes as each other and as the files committed in SOURCE.
set(files
  installer/payload/NoltCS-avatar.png
  installer/payload/NoltCS-N-bg.png
  installer/payload/NoltCS.ico
  launcher/ui/BackgroundLayout.txt)
foreach(k RANGE 0 11)
  if(k LESS 10)
    set(k "0${k}")
  endif()
  list(APPEND files launcher/ui/nolt6_${k}.tga)
endforeach()

file(REMOVE_RECURSE ${WORK})
foreach(run a b)
  execute_process(COMMAND ${TOOL} ${WORK}/${run} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "run ${run}: ${TOOL} exited with ${rc}")
  endif()
endforeach()

set(failed 0)
foreach(f IN LISTS files)
  foreach(pair "${WORK}/a;${WORK}/b" "${WORK}/a;${SOURCE}")
    list(GET pair 0 left)
    list(GET pair 1 right)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${left}/${f} ${right}/${f} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(SEND_ERROR "${left}/${f} and ${right}/${f} differ (or one is missing)")
      set(failed 1)
    endif()
  endforeach()
endforeach()
# Nothing beyond the known files.
file(GLOB_RECURSE made RELATIVE ${WORK}/a ${WORK}/a/*)
list(LENGTH made n)
list(LENGTH files expected)
if(NOT n EQUAL expected)
  message(SEND_ERROR "the tool wrote ${n} files, expected ${expected}: ${made}")
endif()
if(failed)
  message(FATAL_ERROR "artwork is not reproducible or the committed files are stale; run tools/artwork/make-artwork.sh")
endif()
file(REMOVE_RECURSE ${WORK})
