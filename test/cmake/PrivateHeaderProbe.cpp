// One include, named by the build: the header a probe tries to reach.
#include PROBE_HEADER
