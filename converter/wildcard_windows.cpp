// Has the mingw start-up runtime expand wildcard patterns in the arguments,
// as a shell does on POSIX systems.
int _dowildcard = -1;
