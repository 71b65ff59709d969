// The C translation unit, compiled as C++.
#include "with_xlib.c"
