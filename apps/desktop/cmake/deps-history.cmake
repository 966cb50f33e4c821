# The history store uses the SQLite C interface.
find_package(SQLite3 REQUIRED)
list(APPEND KIVO_APP_EXTRA_DEPS SQLite::SQLite3)
