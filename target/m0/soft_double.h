// IEEE 754 binary64 addition, multiplication, division and square root on the raw bits, rounded to
// nearest with ties to even, subnormals included: the double arithmetic of the
// Cortex-M0 image, which has no floating-point unit. A correctly rounded result
// is unique, so these give the same bits as any IEEE 754 implementation for
// every operand pair; only which NaN comes out of a NaN operand may differ (a
// NaN result is always quiet). Written for a core whose multiply keeps the low
// 32 bits of a product; plain C++ on integers, so the host tests compare them
// with its hardware.
#ifndef ZY_TARGET_M0_SOFT_DOUBLE_H
#define ZY_TARGET_M0_SOFT_DOUBLE_H

#include <stdint.h>

namespace zy::m0 {

uint64_t SoftDoubleAdd(uint64_t a, uint64_t b);
uint64_t SoftDoubleMul(uint64_t a, uint64_t b);
uint64_t SoftDoubleDiv(uint64_t a, uint64_t b);
uint64_t SoftDoubleSqrt(uint64_t a);

inline uint64_t SoftDoubleSub(uint64_t a, uint64_t b) { return SoftDoubleAdd(a, b ^ (uint64_t{1} << 63)); }

}  // namespace zy::m0

#endif
