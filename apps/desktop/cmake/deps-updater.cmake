# The updater downloads over HTTPS with libcurl and checks minisign signatures with libsodium.
find_package(CURL REQUIRED)
pkg_check_modules(UPDATER_SODIUM REQUIRED IMPORTED_TARGET libsodium)
list(APPEND KIVO_APP_EXTRA_DEPS CURL::libcurl PkgConfig::UPDATER_SODIUM)
