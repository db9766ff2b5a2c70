# Runs demo_frames on the simulated device demo0 and compares its frames with
# the expected list. QBX_SOURCE "file": the configuration comes from the .reg
# file through QBX_REGISTRY. "system": the registry editor imports the file
# into the system registry first (Windows, wine's regedit), and the library
# reads the registry itself.
#   -DQBX_PROGRAM= -DQBX_EMULATOR= -DQBX_REG_FILE= -DQBX_EXPECTED= -DQBX_SOURCE=
#   [-DQBX_REGEDIT=the registry editor's command line, for "system"]
set(frame_count 8)
if(QBX_SOURCE STREQUAL "system")
  execute_process(COMMAND ${QBX_REGEDIT} /S ${QBX_REG_FILE}
    RESULT_VARIABLE rc TIMEOUT 120)
  if(rc)
    message(FATAL_ERROR "regedit import failed: ${rc}")
  endif()
  set(environment --unset=QBX_REGISTRY)
else()
  set(environment QBX_REGISTRY=${QBX_REG_FILE})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} ${QBX_EMULATOR} ${QBX_PROGRAM} demo0 ${frame_count}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
if(rc)
  message(FATAL_ERROR "demo_frames failed: ${rc} ${err}")
endif()
file(READ ${QBX_EXPECTED} expected)
string(REPLACE "\r\n" "\n" out "${out}")
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "frames from the ${QBX_SOURCE} configuration differ.\nexpected:\n${expected}\ngot:\n${out}")
endif()
message(STATUS "the ${QBX_SOURCE} configuration plays the expected ${frame_count} frames")
