# The product's contact link that the pages' open_external accepts besides https links.
set(KIVO_CONTACT_MAILTO "mailto:hello@kivo.app" CACHE STRING "contact link accepted by open_external")
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/commands/desktop_commands.cpp
                            PROPERTIES COMPILE_DEFINITIONS "KIVO_CONTACT_MAILTO=\"${KIVO_CONTACT_MAILTO}\"")
