# Runs a test program with standard input from /dev/null, as the program itself (exec), so a
# timeout ends the program and not only this launcher.
exec "$@" </dev/null
