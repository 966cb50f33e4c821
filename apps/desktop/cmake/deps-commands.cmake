# The product's contact link that the pages' open_external accepts besides https links: the
# same address the About tab offers (KIVO_CONTACT_EMAIL, set by ../web).
if(NOT KIVO_CONTACT_EMAIL)
  message(FATAL_ERROR "apps/desktop/web must be added before the commands' settings")
endif()
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/commands/desktop_commands.cpp
                            PROPERTIES COMPILE_DEFINITIONS "KIVO_CONTACT_MAILTO=\"mailto:${KIVO_CONTACT_EMAIL}\"")
