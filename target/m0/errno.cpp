// newlib's libm reports domain errors through errno, which nothing in the
// firmware reads. Giving errno its own word here keeps libc's reentrancy record
// (about 100 bytes of RAM and of flash for its initial value) out of the image.
#include <errno.h>

namespace {

int errorNumber = 0;

}  // namespace

extern "C" int* __errno(void) { return &errorNumber; }
