// The Cortex-M0 image's double addition, subtraction, multiplication, division
// and square root (target/m0/soft_double.cpp, which the image's assembly fast
// paths fall back on) against the host's IEEE 754 hardware: named special
// cases, then millions of operands of every kind. A NaN result must be quiet; which NaN does
// not matter. The assembly itself runs in bench/m0/check_doubles.py.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "soft_double.h"

namespace zy::m0 {
namespace {

using Operation = std::uint64_t (*)(std::uint64_t, std::uint64_t);

constexpr std::uint64_t kQuietBit = std::uint64_t{1} << 51;

double Value(std::uint64_t bits) { return std::bit_cast<double>(bits); }
std::uint64_t Bits(double value) { return std::bit_cast<std::uint64_t>(value); }

struct Arithmetic {
    const char* name;
    Operation soft;
    double (*hardware)(double, double);
};

const Arithmetic kDivision{"div", SoftDoubleDiv, [](double a, double b) { return a / b; }};
const Arithmetic kArithmetic[] = {
    {"add", SoftDoubleAdd, [](double a, double b) { return a + b; }},
    {"sub", SoftDoubleSub, [](double a, double b) { return a - b; }},
    {"mul", SoftDoubleMul, [](double a, double b) { return a * b; }},
    kDivision,
};

bool Agree(std::uint64_t soft, std::uint64_t hardware) {
    return std::isnan(Value(hardware)) ? std::isnan(Value(soft)) && (soft & kQuietBit) != 0 : soft == hardware;
}

::testing::AssertionResult SameResult(const Arithmetic& op, std::uint64_t a, std::uint64_t b) {
    const std::uint64_t soft = op.soft(a, b);
    const std::uint64_t hardware = Bits(op.hardware(Value(a), Value(b)));
    if (Agree(soft, hardware)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hex << op.name << "(0x" << a << ", 0x" << b << ") = 0x" << soft
                                         << ", IEEE 754 gives 0x" << hardware;
}

::testing::AssertionResult SameRoot(std::uint64_t a) {
    const std::uint64_t soft = SoftDoubleSqrt(a);
    const std::uint64_t hardware = Bits(std::sqrt(Value(a)));
    if (Agree(soft, hardware)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hex << "sqrt(0x" << a << ") = 0x" << soft << ", IEEE 754 gives 0x"
                                         << hardware;
}

constexpr std::uint64_t kSpecials[] = {
    0x0000000000000000,  // +0
    0x8000000000000000,  // -0
    0x0000000000000001,  // smallest subnormal
    0x000FFFFFFFFFFFFF,  // largest subnormal
    0x0010000000000000,  // smallest normal
    0x0010000000000001,
    0x3FF0000000000000,  // 1
    0xBFF0000000000000,  // -1
    0x3FEFFFFFFFFFFFFF,  // just below 1
    0x3FF0000000000001,  // just above 1
    0x4000000000000000,  // 2
    0x7FEFFFFFFFFFFFFF,  // largest finite
    0xFFEFFFFFFFFFFFFF,
    0x7FF0000000000000,  // +infinity
    0xFFF0000000000000,  // -infinity
    0x7FF8000000000000,  // quiet NaN
    0x7FF0000000000001,  // signalling NaN
    0xFFF8000000000001,  // negative NaN with a payload
    0x4330000000000000,  // 2^52
    0x3CA0000000000000,  // 2^-53
};

TEST(ChipDoubles, SpecialOperandsInEveryPair) {
    for (const Arithmetic& op : kArithmetic)
        for (const std::uint64_t a : kSpecials)
            for (const std::uint64_t b : kSpecials) EXPECT_TRUE(SameResult(op, a, b));
    for (const std::uint64_t a : kSpecials) EXPECT_TRUE(SameRoot(a));
}

// Squares of doubles with few significant bits, and their neighbours: exact
// roots, and roots whose next bit decides the rounding.
TEST(ChipDoubles, SquareRootsOfSquaresAndTheirNeighbours) {
    std::mt19937_64 random(7);
    for (int sample = 0; sample < 200'000; ++sample) {
        const std::uint64_t root = ((1023 - 500 + random() % 1000) << 52) | ((random() & 0xFFFFFFFu) << 24);
        const std::uint64_t square = Bits(Value(root) * Value(root));
        for (const std::uint64_t near : {square - 1, square, square + 1}) EXPECT_TRUE(SameRoot(near));
    }
}

// The kinematics' own operands, every one of them: the quotient of the planar
// coordinates (-256..255, both orders, zeros included) that the coxa angle
// starts from, and the root of the squared reach over those coordinates and
// the vertical distances (Body_Height - Foot_Lift, 0..300 here).
TEST(ChipDoubles, DivisionAndRootOfEveryPlanarCoordinatePair) {
    int failures = 0;
    for (int a = -256; a <= 255 && failures < 10; ++a)
        for (int b = -256; b <= 255; ++b) {
            const auto quotient = SameResult(kDivision, Bits(a), Bits(b));
            EXPECT_TRUE(quotient);
            failures += quotient ? 0 : 1;
        }
    for (int a = 0; a <= 256 && failures < 10; ++a)
        for (int b = 0; b <= a; ++b)
            for (int w = 0; w <= 300; w += 7) {
                const double squared = ((double(a) * a) + (double(b) * b)) + (double(w) * w);
                const auto root = SameRoot(Bits(squared));
                EXPECT_TRUE(root);
                failures += root ? 0 : 1;
            }
}

// Operands of one kind: what the kinematics meets (values near one), the ends
// of the exponent range (overflow, underflow, subnormal results), significands
// with few or almost all bits set (exact, halfway and carrying results), and
// raw bit patterns.
enum class Kind { Bits, NearOne, RangeEnds, Sparse, Dense };
constexpr Kind kKinds[] = {Kind::Bits, Kind::NearOne, Kind::RangeEnds, Kind::Sparse, Kind::Dense};

std::uint64_t Operand(std::mt19937_64& random, Kind kind) {
    const std::uint64_t raw = random();
    const std::uint64_t sign = raw & (std::uint64_t{1} << 63);
    std::uint64_t fraction = raw & ((std::uint64_t{1} << 52) - 1);
    std::uint64_t exponent = 0;
    switch (kind) {
    case Kind::Bits: return raw;
    case Kind::NearOne: exponent = 1023 - 40 + random() % 81; break;
    case Kind::RangeEnds: {
        constexpr std::uint64_t kEnds[] = {0, 1, 2, 3, 26, 27, 52, 53, 54, 63, 64, 65, 0x7FC, 0x7FD, 0x7FE, 0x7FF};
        exponent = kEnds[random() % std::size(kEnds)];
        break;
    }
    case Kind::Sparse:
        exponent = random() % 0x800;
        fraction = 0;
        for (std::uint64_t bits = random() % 4; bits > 0; --bits) fraction |= std::uint64_t{1} << (random() % 52);
        break;
    case Kind::Dense:
        exponent = 1023 - 8 + random() % 17;
        fraction = (std::uint64_t{1} << 52) - 1;
        for (std::uint64_t bits = random() % 3; bits > 0; --bits) fraction ^= std::uint64_t{1} << (random() % 52);
        break;
    }
    return sign | (exponent << 52) | fraction;
}

class ChipDoublesRandom : public ::testing::TestWithParam<Kind> {};

TEST_P(ChipDoublesRandom, AgreeWithTheHardwareAgainstOperandsOfEveryKind) {
    std::mt19937_64 random(static_cast<std::uint64_t>(GetParam()) + 1);
    int failures = 0;
    for (int pair = 0; pair < 400'000 && failures < 10; ++pair) {
        const std::uint64_t a = Operand(random, GetParam());
        std::uint64_t b = Operand(random, kKinds[pair % std::size(kKinds)]);
        if (pair % 3 == 0) {  // exponents equal or one apart: cancellation
            const std::uint64_t exponent = ((a >> 52) + random() % 3 - 1) & 0x7FF;
            b = (b & ~(std::uint64_t{0x7FF} << 52)) | (exponent << 52);
        }
        for (const Arithmetic& op : kArithmetic) {
            const auto result = SameResult(op, a, b);
            EXPECT_TRUE(result);
            failures += result ? 0 : 1;
        }
        const auto root = SameRoot(a);
        EXPECT_TRUE(root);
        failures += root ? 0 : 1;
    }
}

std::string KindName(const ::testing::TestParamInfo<Kind>& param) {
    constexpr const char* kNames[] = {"Bits", "NearOne", "RangeEnds", "Sparse", "Dense"};
    return kNames[static_cast<int>(param.param)];
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChipDoublesRandom, ::testing::ValuesIn(kKinds), KindName);

}  // namespace
}  // namespace zy::m0
