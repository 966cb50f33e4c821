# The update test build: with KIVO_UPDATE_TEST_BUILD on, configure makes a minisign key pair
# and a certificate for 127.0.0.1 in the build tree, and `kivo_update_settings_test` holds
# update settings naming https://127.0.0.1:<KIVO_UPDATE_TEST_PORT> with that key, trusting that
# certificate alone. The program `kivo_update_test` (src/shell) is kivo linked with them, so a
# whole-application test can update it from a local server; the released kivo keeps the
# settings above and has no way to change them at run time.
option(KIVO_UPDATE_TEST_BUILD
  "Also build kivo_update_test, whose update host is a loopback server of the tests" OFF)
if(NOT KIVO_UPDATE_TEST_BUILD)
  return()
endif()

find_program(KIVO_MINISIGN minisign REQUIRED)
find_program(KIVO_OPENSSL openssl REQUIRED)
set(update_test_dir ${CMAKE_BINARY_DIR}/update-test)
file(MAKE_DIRECTORY ${update_test_dir})
if(NOT EXISTS ${update_test_dir}/update.pub OR NOT EXISTS ${update_test_dir}/update.sec)
  execute_process(COMMAND ${KIVO_MINISIGN} -G -W -f -p ${update_test_dir}/update.pub
                          -s ${update_test_dir}/update.sec
                  INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
if(NOT EXISTS ${update_test_dir}/cert.pem OR NOT EXISTS ${update_test_dir}/key.pem)
  execute_process(COMMAND ${KIVO_OPENSSL} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes
                          -days 3650 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1
                          -keyout ${update_test_dir}/key.pem -out ${update_test_dir}/cert.pem
                  INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
# A port of its own for each build tree, so builds on one machine test side by side.
string(MD5 build_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${build_hash}" 0 4 build_hash)
math(EXPR default_port "0x${build_hash} % 10000 + 20000")
set(KIVO_UPDATE_TEST_PORT ${default_port} CACHE STRING "loopback port of the update test build's server")

add_custom_command(
  OUTPUT ${gen_dir}/update_settings_test.cpp
  COMMAND kivo_embed_gen update https://127.0.0.1:${KIVO_UPDATE_TEST_PORT} ${update_test_dir}/update.pub
          ${gen_dir}/update_settings_test.cpp ${update_test_dir}/cert.pem
  DEPENDS kivo_embed_gen ${update_test_dir}/update.pub ${update_test_dir}/cert.pem
  COMMENT "Writing the update test build's settings")
# An object library: linked before kivo_config, its definitions are the ones the program uses
# and kivo_config's generated settings are never pulled in.
add_library(kivo_update_settings_test OBJECT ${gen_dir}/update_settings_test.cpp)
target_link_libraries(kivo_update_settings_test PRIVATE kivo_config_base)
kivo_warnings(kivo_update_settings_test)

# What a test needs to serve updates to kivo_update_test.
add_library(kivo_update_test_build INTERFACE)
target_compile_definitions(kivo_update_test_build INTERFACE
  KIVO_UPDATE_TEST_PORT=${KIVO_UPDATE_TEST_PORT}
  KIVO_UPDATE_TEST_SECRET_KEY="${update_test_dir}/update.sec"
  KIVO_UPDATE_TEST_CERTIFICATE="${update_test_dir}/cert.pem"
  KIVO_UPDATE_TEST_CERTIFICATE_KEY="${update_test_dir}/key.pem")
