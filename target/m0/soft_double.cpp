#include "soft_double.h"

namespace zy::m0 {
namespace {

constexpr uint64_t kSign = uint64_t{1} << 63;
constexpr uint64_t kHidden = uint64_t{1} << 52;
constexpr uint64_t kFraction = kHidden - 1u;
constexpr uint64_t kInfinity = uint64_t{0x7FF} << 52;
constexpr uint64_t kQuietBit = uint64_t{1} << 51;
constexpr uint64_t kDefaultNaN = kInfinity | kQuietBit;
constexpr int32_t kMaxExponent = 0x7FF;

inline int32_t ExponentField(uint64_t bits) { return (int32_t)((uint32_t)(bits >> 52) & 0x7FFu); }
inline bool IsNaN(uint64_t bits) { return (bits & ~kSign) > kInfinity; }

// Leading zeros of a non-zero 64-bit value; the core has no count instruction.
inline int32_t LeadingZeros(uint64_t value)
{
    int32_t count = 0;
    uint32_t high = (uint32_t)(value >> 32);
    if (high == 0u) {
        high = (uint32_t)value;
        count = 32;
    }
    if ((high >> 16) == 0u) { high <<= 16; count += 16; }
    if ((high >> 24) == 0u) { high <<= 8; count += 8; }
    if ((high >> 28) == 0u) { high <<= 4; count += 4; }
    if ((high >> 30) == 0u) { high <<= 2; count += 2; }
    if ((high >> 31) == 0u) { count += 1; }
    return count;
}

// Right shift that keeps whether any 1 was shifted out, in bit 0.
inline uint64_t ShiftRightSticky(uint64_t value, int32_t count)
{
    if (count <= 0) {
        return value;
    }
    if (count >= 64) {
        return value != 0u ? 1u : 0u;
    }
    const uint64_t lost = value & ((uint64_t{1} << count) - 1u);
    return (value >> count) | (lost != 0u ? 1u : 0u);
}

// 32 x 32 -> 64 bits from four 16 x 16 products, which the core's MULS gives exactly.
inline uint64_t MultiplyWide(uint32_t x, uint32_t y)
{
    const uint32_t xLow = x & 0xFFFFu;
    const uint32_t xHigh = x >> 16;
    const uint32_t yLow = y & 0xFFFFu;
    const uint32_t yHigh = y >> 16;
    const uint32_t lowLow = xLow * yLow;
    const uint32_t middle1 = xLow * yHigh + (lowLow >> 16);
    const uint32_t middle2 = xHigh * yLow + (middle1 & 0xFFFFu);
    const uint32_t high = xHigh * yHigh + (middle1 >> 16) + (middle2 >> 16);
    return ((uint64_t)high << 32) | (uint32_t)((middle2 << 16) | (lowLow & 0xFFFFu));
}

// Rounds and packs a result. significand: the value's bits with the leading 1
// (if the value is normal) at bit 62 and ten bits below the last kept one;
// exponent: the biased exponent that bit 62 stands for, at least 1 (a value
// below the normal range has been shifted down to exponent 1 already).
inline uint64_t RoundAndPack(uint64_t sign, int32_t exponent, uint64_t significand)
{
    const uint32_t rest = (uint32_t)significand & 0x3FFu;
    uint64_t kept = significand >> 10;  // 53 bits: hidden bit and fraction
    if (rest > 0x200u || (rest == 0x200u && (kept & 1u) != 0u)) {
        kept++;  // a carry out of the fraction lands in the exponent field below
    }
    if (exponent >= kMaxExponent) {
        return sign | kInfinity;
    }
    // (exponent - 1) << 52 plus the hidden bit is the exponent field; a value
    // without its hidden bit (subnormal, exponent 1) keeps a zero field.
    const uint64_t packed = ((uint64_t)(uint32_t)(exponent - 1) << 52) + kept;
    return sign | (packed >= kInfinity ? kInfinity : packed);
}

// Significand with the hidden bit (or a subnormal's exponent of 1) of a finite value.
inline uint64_t Significand(uint64_t bits, int32_t& exponent)
{
    exponent = ExponentField(bits);
    const uint64_t fraction = bits & kFraction;
    if (exponent == 0) {
        exponent = 1;
        return fraction;
    }
    return fraction | kHidden;
}

// A quiet NaN for an operation with a NaN operand: the first NaN, made quiet.
inline uint64_t PropagateNaN(uint64_t a, uint64_t b) { return (IsNaN(a) ? a : b) | kQuietBit; }

// Leading 1 of a finite non-zero value's significand to bit 52, the exponent
// below 1 for a subnormal.
inline uint64_t NormalSignificand(uint64_t bits, int32_t& exponent)
{
    uint64_t significand = Significand(bits, exponent);
    if (significand < kHidden) {
        const int32_t shift = LeadingZeros(significand) - 11;
        significand <<= shift;
        exponent -= shift;
    }
    return significand;
}

}  // namespace

uint64_t SoftDoubleAdd(uint64_t a, uint64_t b)
{
    const uint64_t magnitudeA = a & ~kSign;
    const uint64_t magnitudeB = b & ~kSign;
    if (magnitudeA >= kInfinity || magnitudeB >= kInfinity) {
        if (IsNaN(a) || IsNaN(b)) {
            return PropagateNaN(a, b);
        }
        if (magnitudeA == kInfinity && magnitudeB == kInfinity && a != b) {
            return kDefaultNaN;  // infinities of opposite signs
        }
        return magnitudeA == kInfinity ? a : b;
    }
    if (magnitudeA < magnitudeB) {
        const uint64_t larger = b;
        b = a;
        a = larger;
    }
    const uint64_t sign = a & kSign;
    const bool subtract = ((a ^ b) & kSign) != 0u;

    int32_t exponent;
    int32_t exponentB;
    // Leading 1 at bit 61: one bit of room for the carry of a sum, nine guard bits.
    uint64_t significand = Significand(a, exponent) << 9;
    const uint64_t significandB = Significand(b, exponentB) << 9;
    const uint64_t addend = ShiftRightSticky(significandB, exponent - exponentB);

    if (!subtract) {
        significand += addend;
    } else {
        significand -= addend;
        if (significand == 0u) {
            return 0u;  // exact cancellation gives +0 when rounding to nearest
        }
    }
    // With its leading 1 at bit 61 the value's exponent for bit 62 is one more;
    // a sum stays below 2^63. Bring the leading 1 to bit 62, not below exponent 1.
    exponent++;
    const int32_t shift = LeadingZeros(significand) - 1;
    const int32_t limit = exponent - 1;
    const int32_t left = shift < limit ? shift : limit;
    significand <<= left;
    exponent -= left;
    return RoundAndPack(sign, exponent, significand);
}

uint64_t SoftDoubleMul(uint64_t a, uint64_t b)
{
    const uint64_t sign = (a ^ b) & kSign;
    const uint64_t magnitudeA = a & ~kSign;
    const uint64_t magnitudeB = b & ~kSign;
    if (magnitudeA >= kInfinity || magnitudeB >= kInfinity) {
        if (IsNaN(a) || IsNaN(b)) {
            return PropagateNaN(a, b);
        }
        if (magnitudeA == 0u || magnitudeB == 0u) {
            return kDefaultNaN;  // infinity times zero
        }
        return sign | kInfinity;
    }
    if (magnitudeA == 0u || magnitudeB == 0u) {
        return sign;
    }

    int32_t exponentA;
    int32_t exponentB;
    const uint64_t significandA = NormalSignificand(a, exponentA);
    const uint64_t significandB = NormalSignificand(b, exponentB);

    // Both significands with their leading 1 at bit 63; the product's upper
    // 64 bits then hold its leading 1 at bit 63 or 62.
    const uint64_t x = significandA << 11;
    const uint64_t y = significandB << 11;
    const uint32_t x1 = (uint32_t)(x >> 32);
    const uint32_t x0 = (uint32_t)x;
    const uint32_t y1 = (uint32_t)(y >> 32);
    const uint32_t y0 = (uint32_t)y;
    const uint64_t low = MultiplyWide(x0, y0);
    const uint64_t cross1 = MultiplyWide(x0, y1);
    const uint64_t cross2 = MultiplyWide(x1, y0);
    uint64_t high = MultiplyWide(x1, y1);
    // Middle column: the cross products' low halves and the low product's upper half.
    const uint64_t middle = (uint64_t)(uint32_t)cross1 + (uint32_t)cross2 + (low >> 32);
    high += (cross1 >> 32) + (cross2 >> 32) + (middle >> 32);
    const bool lowerNonZero = ((uint32_t)middle | (uint32_t)low) != 0u;

    // x * y is the exact product times 2^22, so with the leading 1 of the upper
    // half at bit 63 the biased exponent for bit 62 is exponentA + exponentB - 1022.
    int32_t exponent = exponentA + exponentB - 1022;
    if ((high >> 63) == 0u) {
        high <<= 1;
        exponent--;
    }
    // Leading 1 to bit 62 with the sticky bit folded in.
    uint64_t significand = (high >> 1) | ((high & 1u) | (lowerNonZero ? 1u : 0u));
    if (exponent < 1) {
        significand = ShiftRightSticky(significand, 1 - exponent);
        exponent = 1;
    }
    return RoundAndPack(sign, exponent, significand);
}

uint64_t SoftDoubleDiv(uint64_t a, uint64_t b)
{
    const uint64_t sign = (a ^ b) & kSign;
    const uint64_t magnitudeA = a & ~kSign;
    const uint64_t magnitudeB = b & ~kSign;
    if (IsNaN(a) || IsNaN(b)) {
        return PropagateNaN(a, b);
    }
    if (magnitudeA == kInfinity) {
        return magnitudeB == kInfinity ? kDefaultNaN : sign | kInfinity;
    }
    if (magnitudeB == kInfinity) {
        return sign;
    }
    if (magnitudeB == 0u) {
        return magnitudeA == 0u ? kDefaultNaN : sign | kInfinity;
    }
    if (magnitudeA == 0u) {
        return sign;
    }

    int32_t exponentA;
    int32_t exponentB;
    uint64_t remainder = NormalSignificand(a, exponentA);
    const uint64_t divisor = NormalSignificand(b, exponentB);
    // The quotient of the significands in [1, 2): a's doubled if it is the smaller.
    int32_t exponent = exponentA - exponentB + 1023;
    if (remainder < divisor) {
        remainder <<= 1;
        exponent--;
    }
    // Restoring division, one bit a step (Muller et al., Handbook of
    // Floating-Point Arithmetic, 2nd ed.): 63 quotient bits with the
    // leading 1 at bit 62, the remainder's non-zero as the sticky bit.
    uint64_t quotient = 0;
    for (int32_t bit = 0; bit < 63; ++bit) {
        quotient <<= 1;
        if (remainder >= divisor) {
            remainder -= divisor;
            quotient |= 1u;
        }
        remainder <<= 1;
    }
    quotient |= remainder != 0u ? 1u : 0u;
    if (exponent < 1) {
        quotient = ShiftRightSticky(quotient, 1 - exponent);
        exponent = 1;
    }
    return RoundAndPack(sign, exponent, quotient);
}

uint64_t SoftDoubleSqrt(uint64_t a)
{
    if (IsNaN(a)) {
        return a | kQuietBit;
    }
    if ((a & ~kSign) == 0u || a == kInfinity) {
        return a;  // sqrt(-0) is -0
    }
    if ((a & kSign) != 0u) {
        return kDefaultNaN;
    }
    int32_t exponent;
    uint64_t significand = NormalSignificand(a, exponent);
    // a = significand * 2^(exponent - 1075); an even power of two outside keeps
    // the root's exponent whole.
    int32_t unbiased = exponent - 1023;
    if ((unbiased & 1) != 0) {
        significand <<= 1;
        unbiased--;
    }
    // Digit-by-digit square root, two bits of the radicand significand * 2^58
    // a step (Handbook of Floating-Point Arithmetic, 2nd ed.): a 56-bit
    // root with its leading 1 at bit 55 and an exact remainder below 2 root + 1.
    uint64_t root = 0;
    uint64_t remainder = 0;
    for (int32_t pair = 55; pair >= 0; --pair) {
        const int32_t position = 2 * pair - 58;
        const uint64_t bits = position >= 0 ? (significand >> position) & 3u : 0u;
        remainder = (remainder << 2) | bits;
        const uint64_t trial = (root << 2) | 1u;
        root <<= 1;
        if (remainder >= trial) {
            remainder -= trial;
            root |= 1u;
        }
    }
    // The root of a finite positive double is always normal: no underflow.
    const uint64_t rooted = (root << 7) | (remainder != 0u ? 1u : 0u);
    return RoundAndPack(0u, unbiased / 2 + 1023, rooted);
}

}  // namespace zy::m0
