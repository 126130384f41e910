# Writes the release key section of the program as the program reads it: the
# base64 of the whole minisign public key file, then zero bytes up to the
# section's 512 bytes.
# cmake -DPUBLIC_KEY=<file.pub> -DSECTION=<out> -P release_key_section.cmake
execute_process(COMMAND base64 -w0 "${PUBLIC_KEY}" OUTPUT_VARIABLE encoded RESULT_VARIABLE failed)
string(LENGTH "${encoded}" length)
if(failed OR length EQUAL 0 OR length GREATER 511)
  message(FATAL_ERROR "cannot read the public key ${PUBLIC_KEY}, or it does not fit the program's 512 bytes")
endif()
file(WRITE "${SECTION}" "${encoded}")
execute_process(COMMAND truncate -s 512 "${SECTION}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot pad ${SECTION}")
endif()
