// A board file that reaches up into the program and into the tests.
#include "app/options.h"
#include "tests/support/hex.h"
