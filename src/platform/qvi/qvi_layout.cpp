// The record layouts are checked where the header is compiled.
#include "qvi.h"
