# The application handle reaches the pages through the shell core's events (no GTK).
list(APPEND KIVO_APP_EXTRA_DEPS kivo_shell_core)
