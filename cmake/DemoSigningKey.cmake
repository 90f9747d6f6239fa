# A demo build (the start command's, and the self-update round trip's) publishes releases
# of its own: it makes a throw-away minisign key pair in VANTORIX_DEMO_KEY_DIR once, and
# trusts that key's public half instead of the publisher's. The pair lives in the build
# folder only; no secret key ever belongs in the repository.
set(VANTORIX_DEMO_KEY_DIR "" CACHE PATH
    "Demo builds: folder of a throw-away signing key pair, made when missing (empty: none)")
if(NOT VANTORIX_DEMO_KEY_DIR)
  return()
endif()

set(public_key ${VANTORIX_DEMO_KEY_DIR}/demo.pub)
set(secret_key ${VANTORIX_DEMO_KEY_DIR}/demo.key)
if(NOT EXISTS ${public_key} OR NOT EXISTS ${secret_key})
  find_program(VANTORIX_MINISIGN minisign REQUIRED)
  file(MAKE_DIRECTORY ${VANTORIX_DEMO_KEY_DIR})
  file(REMOVE ${public_key} ${secret_key})
  # -W: no password, so that releases can be signed without a prompt.
  execute_process(COMMAND ${VANTORIX_MINISIGN} -G -W -p ${public_key} -s ${secret_key}
                  OUTPUT_QUIET RESULT_VARIABLE made)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "minisign could not make the demo key pair in ${VANTORIX_DEMO_KEY_DIR}")
  endif()
endif()

execute_process(COMMAND base64 -w0 ${public_key} OUTPUT_VARIABLE encoded RESULT_VARIABLE read
                COMMAND_ERROR_IS_FATAL ANY)
set(VANTORIX_UPDATER_PUBLIC_KEY ${encoded} CACHE STRING
    "Self-updater public key: a minisign public key file, Base64-encoded on one line" FORCE)
