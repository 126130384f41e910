# Writes a header that defines QUORVELL_RELEASE_KEY as the program reads a
# release key: the base64 of the whole minisign public key file.
# cmake -DPUBLIC_KEY=<file.pub> -DHEADER=<out.hpp> -P release_key_header.cmake
execute_process(COMMAND base64 -w0 "${PUBLIC_KEY}" OUTPUT_VARIABLE encoded RESULT_VARIABLE failed)
if(failed OR encoded STREQUAL "")
  message(FATAL_ERROR "cannot read the public key ${PUBLIC_KEY}")
endif()
file(WRITE "${HEADER}" "#pragma once\n#define QUORVELL_RELEASE_KEY \"${encoded}\"\n")
