// The C translation unit, compiled as C++.
#include "use_header.c"
