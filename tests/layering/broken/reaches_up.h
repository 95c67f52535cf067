// A board header that reaches up into the program and into the tests (a header, so the linter, which
// reads only the build's own sources, leaves it alone).
#include "app/options.h"
#include "tests/support/hex.h"
