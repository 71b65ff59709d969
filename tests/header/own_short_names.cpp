// The C translation unit, compiled as C++.
#include "own_short_names.c"
