/* The double arithmetic of the Cortex-M0 image: the Arm run-time ABI routines
   (Run-time ABI for the Arm Architecture, 4.1.2) that compiled code and
   newlib's libm call, __aeabi_dadd, dsub, drsub, dmul, ddiv, the comparisons
   and the int conversions, and sqrt, in place of libgcc's generic ones and
   newlib's square root (a third to a fifth of their cycles). Cycle counts in
   the comments follow the Cortex-M0 Technical Reference Manual (3.3) for the
   ARMv6-M instruction set (ARMv6-M Architecture Reference Manual), with the
   one-cycle multiplier.

   The arithmetic handles here the case that the kinematics meets on almost
   every call: operands normal and a result that stays normal. Everything else
   (zeros, subnormals, infinities, NaNs, results that may leave the normal
   range) goes to soft_double.cpp's complete routines with the operands
   untouched. Both round to nearest with ties to even, so every result is the
   unique correctly rounded one. The comparisons and conversions are complete
   here.

   Operands: a in r1:r0, b in r3:r2 (high word first), result in r1:r0. */

    .syntax unified
    .cpu cortex-m0
    .thumb
    .text

/* hi:lo = x * y (32 x 32 -> 64) from four 16 x 16 products. x, y and t are
   overwritten; all five registers are distinct low registers. 18 cycles. */
.macro MULW lo, hi, x, y, t
    uxth  \lo, \x
    lsrs  \x, \x, #16
    uxth  \t, \y
    lsrs  \y, \y, #16
    movs  \hi, \lo
    muls  \lo, \t, \lo          @ low x low
    muls  \hi, \y, \hi          @ low x high
    muls  \t, \x, \t            @ high x low
    muls  \y, \x, \y            @ high x high
    movs  \x, #0
    adds  \hi, \hi, \t          @ the two middle products; carry is worth 2^48
    adcs  \x, \x, \x
    lsls  \x, \x, #16
    lsls  \t, \hi, #16
    lsrs  \hi, \hi, #16
    adds  \hi, \hi, \x
    adds  \lo, \lo, \t
    adcs  \hi, \hi, \y
.endm

/* hi = (x * y) >> 32 less 0, 1 or 2: the low product left out, the middle
   ones truncated. x, y and t are overwritten; all four are distinct low
   registers. 11 cycles. */
.macro MULHI hi, x, y, t
    lsrs  \hi, \x, #16
    uxth  \x, \x
    lsrs  \t, \y, #16
    uxth  \y, \y
    muls  \x, \t, \x          @ low x high
    muls  \y, \hi, \y          @ high x low
    muls  \hi, \t, \hi         @ high x high
    lsrs  \x, \x, #16
    lsrs  \y, \y, #16
    adds  \hi, \hi, \x
    adds  \hi, \hi, \y
.endm

/* Rounds r7:r6 (leading 1 at bit 63 for a normal result, eleven bits below
   the 53 kept, a sticky bit in bit 0) to nearest, ties to even, packs it with
   r5 = sign at bit 11 | (biased exponent - 1) into r1:r0 and returns. The
   round bit goes to the carry flag, the bits below it to r6; an exact tie
   rounds up and clears the last bit again. A carry out of the significand
   lands in the exponent field; from the largest exponent it gives infinity.
   Expanded at the end of each fast path (.Lround_floor for two of them). */
.macro ROUND_PACK
    lsrs  r0, r6, #11
    lsls  r1, r7, #21
    orrs  r0, r0, r1            @ low word of the 53 bits
    lsrs  r7, r7, #11           @ hidden bit (at bit 20) and upper fraction
    lsls  r6, r6, #22           @ carry: the round bit; r6: the bits below it
    bcc   \@f
    movs  r1, #0
    adds  r0, r0, #1
    adcs  r7, r7, r1
    cmp   r6, #0
    bne   \@f
    lsrs  r0, r0, #1            @ half-way: to even
    lsls  r0, r0, #1
\@:  lsls  r1, r5, #20           @ sign and exponent field
    adds  r1, r1, r7
    pop   {r4-r7, pc}
.endm

/* ---- multiplication ---- */

/* Out of the fast path, kept ahead of the entry within a short branch's reach.
   An operand outside the normal range: a zero times a finite number is the
   zero of the product's sign here; everything else goes to the C++ routine.
   r4 and r5 hold the exponent fields. */
.Lmul_special:
    ldr   r6, =0x7FF
    lsls  r7, r1, #1
    orrs  r7, r7, r0
    beq   1f                    @ a is a zero
    lsls  r7, r3, #1
    orrs  r7, r7, r2
    bne   .Lmul_general
    cmp   r4, r6                @ b is a zero: a finite?
    bne   2f
    b     .Lmul_general
1:  cmp   r5, r6
    beq   .Lmul_general
2:  eors  r1, r1, r3
    lsrs  r1, r1, #31
    lsls  r1, r1, #31
    movs  r0, #0
    pop   {r4-r7, pc}
.Lmul_general:
    bl    _ZN2zy2m013SoftDoubleMulEyy
    pop   {r4-r7, pc}
    .ltorg

    .global __aeabi_dmul
    .type   __aeabi_dmul, %function
    .thumb_func
__aeabi_dmul:
    push  {r4-r7, lr}
    lsls  r4, r1, #1
    lsrs  r4, r4, #21           @ exponent field of a
    lsls  r5, r3, #1
    lsrs  r5, r5, #21           @ exponent field of b
    ldr   r6, =0x7FE
    subs  r7, r4, #1            @ 1..0x7FE: a normal operand
    cmp   r7, r6
    bhs   .Lmul_special
    subs  r7, r5, #1
    cmp   r7, r6
    bhs   .Lmul_special
    /* The product of the significands lies in [1, 4): its biased exponent is
       ea + eb - 1023 or one more. n = ea + eb - 1024 in 0..2044 keeps both
       inside the normal range before rounding. */
    adds  r4, r4, r5
    ldr   r6, =1024
    subs  r4, r4, r6
    ldr   r6, =2044
    cmp   r4, r6
    bhi   .Lmul_general
    movs  r6, r1
    eors  r6, r6, r3
    lsrs  r6, r6, #31
    lsls  r6, r6, #11
    orrs  r6, r6, r4            @ sign (bit 11) | n
    push  {r6}

    /* Significands with the leading 1 at bit 63: x in r1:r0, y in r3:r2. */
    movs  r7, #1
    lsls  r7, r7, #31
    lsrs  r6, r0, #21
    lsls  r1, r1, #11
    orrs  r1, r1, r6
    orrs  r1, r1, r7
    lsls  r0, r0, #11
    lsrs  r6, r2, #21
    lsls  r3, r3, #11
    orrs  r3, r3, r6
    orrs  r3, r3, r7
    lsls  r2, r2, #11

    /* 128-bit product, upper half in r7:r6, the rest folded into r0 (non-zero
       if any of its bits is). ip keeps the low word of x, lr the upper word of
       the sum while a partial product needs the registers. */
    mov   ip, r0
    movs  r4, r1
    movs  r5, r3
    MULW  r6, r7, r4, r5, r0    @ x.hi * y.hi
    mov   lr, r7
    movs  r4, r2
    MULW  r0, r5, r1, r4, r7    @ x.hi * y.lo
    adds  r6, r6, r5
    mov   r7, lr
    movs  r5, #0
    adcs  r7, r7, r5
    mov   lr, r7
    mov   r1, ip
    MULW  r4, r5, r1, r3, r7    @ x.lo * y.hi
    adds  r0, r0, r4
    adcs  r6, r6, r5
    mov   r7, lr
    movs  r5, #0
    adcs  r7, r7, r5
    mov   r1, ip
    MULW  r3, r4, r1, r2, r5    @ x.lo * y.lo
    adds  r0, r0, r4
    movs  r5, #0
    adcs  r6, r6, r5
    adcs  r7, r7, r5
    orrs  r0, r0, r3

    pop   {r5}                  @ sign (bit 11) | n
    cmp   r7, #0
    bmi   1f
    adds  r6, r6, r6            @ product below 2: leading 1 to bit 63
    adcs  r7, r7, r7
    b     2f
1:  adds  r5, r5, #1            @ product 2 or more: exponent one higher
2:  /* r5 = sign (bit 11) | (biased exponent - 1); the result's bits are r7:r6 with
       the leading 1 at bit 63, below them the non-zero flag in r0. */
    subs  r3, r0, #1            @ carry set when the rest is non-zero
    movs  r3, #0
    adcs  r3, r3, r3
    orrs  r6, r6, r3            @ sticky bit
    ROUND_PACK
    .size __aeabi_dmul, . - __aeabi_dmul
    .ltorg

/* ---- addition and subtraction ---- */

/* Both significands with the leading 1 at bit 62 (r1:r0 and r3:r2): ten zero
   bits below, one bit of room above; ip's bit 31 set if the signs differ.
   r4 and r6 overwritten. */
.macro UNPACK
    movs  r6, r1
    eors  r6, r6, r3
    mov   ip, r6
    movs  r6, #1
    lsls  r6, r6, #30
    lsrs  r4, r0, #22
    lsls  r1, r1, #12
    lsrs  r1, r1, #2
    orrs  r1, r1, r4
    orrs  r1, r1, r6
    lsls  r0, r0, #10
    lsrs  r4, r2, #22
    lsls  r3, r3, #12
    lsrs  r3, r3, #2
    orrs  r3, r3, r4
    orrs  r3, r3, r6
    lsls  r2, r2, #10
.endm

/* hi:lo shifted right by r7 (0..54), whatever falls out kept as bit 0. r4
   to r7 overwritten. */
.macro ALIGN hi, lo
    cmp   r7, #32
    blo   \@f
    subs  r7, r7, #32           @ by 32 or more: the low word goes whole
    movs  r4, \lo
    movs  \lo, \hi
    movs  \hi, #0
    cmp   r4, #0
    beq   \@f
    movs  r4, #1
    orrs  \lo, \lo, r4
\@: cmp   r7, #0
    beq   .Lalign_done\@
    movs  r5, #32
    subs  r5, r5, r7
    movs  r4, \lo
    lsls  r4, r4, r5            @ the bits that fall out
    beq   .Lalign_sticky\@
    movs  r4, #1
.Lalign_sticky\@:
    lsrs  \lo, \lo, r7
    movs  r6, \hi
    lsls  r6, r6, r5
    orrs  \lo, \lo, r6
    orrs  \lo, \lo, r4
    lsrs  \hi, \hi, r7
.Lalign_done\@:
.endm


    .global __aeabi_drsub
    .type   __aeabi_drsub, %function
    .thumb_func
__aeabi_drsub:                  @ b - a: (-a) + b
    push  {r4-r7, lr}
    movs  r4, #1
    lsls  r4, r4, #31
    eors  r1, r1, r4
    b     .Ladd
    .size __aeabi_drsub, . - __aeabi_drsub

    .global __aeabi_dsub
    .type   __aeabi_dsub, %function
    .thumb_func
__aeabi_dsub:                   @ a - b: a + (-b)
    push  {r4-r7, lr}
    movs  r4, #1
    lsls  r4, r4, #31
    eors  r3, r3, r4
    b     .Ladd
    .size __aeabi_dsub, . - __aeabi_dsub

    .global __aeabi_dadd
    .type   __aeabi_dadd, %function
    .thumb_func
__aeabi_dadd:
    push  {r4-r7, lr}
.Ladd:
    /* The operand with the larger exponent sets the result's exponent and,
       but for a difference of operands with one exponent, its sign: the
       paths for a's and b's being the larger differ in which one they align. */
    lsls  r4, r1, #1
    lsrs  r4, r4, #21           @ ea
    lsls  r5, r3, #1
    lsrs  r5, r5, #21           @ eb
    subs  r7, r4, r5            @ d = ea - eb
    bmi   .Ladd_b_larger
    /* e in 64..0x7FD keeps the result normal: even total cancellation leaves
       at least the smaller operand's last place, far above the subnormal
       range, and no sum reaches infinity before rounding. */
    movs  r6, r4
    subs  r6, r6, #64
    ldr   r5, =0x7FD - 64
    cmp   r6, r5
    bhi   .Ladd_general
    cmp   r7, #55
    bhs   .Ladd_a               @ b zero, subnormal or below a quarter of a's last place
    lsrs  r6, r1, #31
    lsls  r6, r6, #11
    orrs  r6, r6, r4
    mov   lr, r6                @ sign (bit 11) | ea (lr is saved)
    UNPACK
    ALIGN r3, r2
    mov   r5, lr
    mov   r6, ip
    cmp   r6, #0
    bmi   .Ladd_subtract_a
.Ladd_sum:
    movs  r7, r1
    adds  r6, r0, r2            @ the sum in r7:r6
    adcs  r7, r7, r3
    bmi   5f                    @ leading 1 at bit 63: exponent e + 1
    adds  r6, r6, r6            @ at bit 62: exponent e, brought up to bit 63
    adcs  r7, r7, r7
    subs  r5, r5, #1
5:  ROUND_PACK

.Ladd_subtract_a:
    movs  r7, r1
    subs  r6, r0, r2            @ the difference in r7:r6
    sbcs  r7, r7, r3
    bcc   .Ladd_negate          @ b the larger (one exponent): the other sign
.Ladd_normalize:
    movs  r4, r6
    orrs  r4, r4, r7
    beq   .Ladd_zero            @ a + b = 0 exactly: +0
    /* The leading 1 is at bit 62 or, after cancellation, lower: each place
       that it climbs to bit 63 takes one from the exponent (e at bit 62). */
6:  subs  r5, r5, #1
    adds  r6, r6, r6
    adcs  r7, r7, r7
    bpl   6b
    ROUND_PACK

.Ladd_negate:
    movs  r4, #0
    rsbs  r6, r6, #0
    sbcs  r4, r4, r7
    movs  r7, r4
    movs  r4, #1
    lsls  r4, r4, #11
    eors  r5, r5, r4
    b     .Ladd_normalize

/* Out of the fast paths, between them within a short branch's reach. */
.Ladd_general:
    bl    _ZN2zy2m013SoftDoubleAddEyy
.Ladd_a:                        @ the result is a
    pop   {r4-r7, pc}

.Ladd_b_larger:
    movs  r6, r5
    subs  r6, r6, #64
    ldr   r4, =0x7FD - 64
    cmp   r6, r4
    bhi   .Ladd_general
    rsbs  r7, r7, #0            @ eb - ea
    cmp   r7, #55
    bhs   .Ladd_b
    lsrs  r6, r3, #31
    lsls  r6, r6, #11
    orrs  r6, r6, r5
    mov   lr, r6                @ sign (bit 11) | eb
    UNPACK
    ALIGN r1, r0
    mov   r5, lr
    mov   r6, ip
    cmp   r6, #0
    bpl   .Ladd_sum
    movs  r7, r3
    subs  r6, r2, r0            @ b - a, never below zero
    sbcs  r7, r7, r1
    b     .Ladd_normalize

.Ladd_b:                        @ the result is b
    movs  r0, r2
    movs  r1, r3
    pop   {r4-r7, pc}

.Ladd_zero:
    movs  r0, #0
    movs  r1, #0
    pop   {r4-r7, pc}
    .size __aeabi_dadd, . - __aeabi_dadd
    .ltorg

/* ---- division ----

   a / b for normal operands and a normal quotient, in fixed point on the core's
   32 x 32 -> 32 bit multiply (Newton-Raphson division as in Muller et al.,
   Handbook of Floating-Point Arithmetic, 2nd ed.; the correction of the last
   bit from the remainder as in Markstein, IA-64 and Elementary Functions):
   1. r ~ 2^32 / B, B the divisor's significand in [1, 2): a 16-bit seed from a
      128-entry table of the reciprocals of its intervals' midpoints (relative
      error below 2^-8), then two Newton-Raphson steps r' = r + r (1 - B r),
      the first in 16 bits, the second in 32 (error below 12 units, from below).
   2. The quotient Q = A / B, A doubled if below B so that Q is in [1, 2), in
      two digits: q0 = A r (31 bits), then the exact remainder E = A - q0 B
      (its low 64 bits suffice: it is small) gives q1 = E r, and
      t = (q0 2^25 + q1) >> 3 is Q 2^53 truncated, from below, within a unit
      or two.
   3. The remainder A 2^53 - t B, exact in its low 64 bits, corrects t to the
      floor of Q 2^53 (54 bits) and gives the sticky bit. Half-way quotients
      cannot occur for a normal result, so the 54th bit and the sticky bit
      round it exactly. */

.Ldiv_general:
    bl    _ZN2zy2m013SoftDoubleDivEyy
    pop   {r4-r7, pc}

    .global __aeabi_ddiv
    .type   __aeabi_ddiv, %function
    .thumb_func
__aeabi_ddiv:
    push  {r4-r7, lr}
    lsls  r4, r1, #1
    lsrs  r4, r4, #21           @ exponent field of a
    lsls  r5, r3, #1
    lsrs  r5, r5, #21           @ exponent field of b
    ldr   r6, =0x7FE
    subs  r7, r4, #1            @ 1..0x7FE: a normal operand
    cmp   r7, r6
    bhs   .Ldiv_general
    subs  r7, r5, #1
    cmp   r7, r6
    bhs   .Ldiv_general
    /* The quotient's biased exponent is n = ea - eb + 1022 or one more; n in
       1..0x7FD keeps it normal before rounding. */
    subs  r4, r4, r5
    ldr   r6, =1022
    adds  r4, r4, r6
    subs  r7, r4, #1
    ldr   r6, =0x7FD - 1
    cmp   r7, r6
    bhi   .Ldiv_general
    movs  r6, r1
    eors  r6, r6, r3
    lsrs  r6, r6, #31
    lsls  r6, r6, #11
    orrs  r4, r4, r6            @ sign (bit 11) | n
    /* Significands, 53 bits with the leading 1 at bit 52: MA in r1:r0, MB in
       r3:r2. */
    movs  r6, #1
    lsls  r6, r6, #20
    lsls  r1, r1, #12
    lsrs  r1, r1, #12
    orrs  r1, r1, r6
    lsls  r3, r3, #12
    lsrs  r3, r3, #12
    orrs  r3, r3, r6
    subs  r6, r0, r2
    movs  r7, r1
    sbcs  r7, r7, r3
    bhs   1f
    adds  r0, r0, r0            @ MA < MB: doubled, the exponent one lower
    adcs  r1, r1, r1
    subs  r4, r4, #1
1:  push  {r4}                  @ sign (bit 11) | (biased exponent - 1)

    /* 1. The reciprocal. bh = B 2^31; the table's index is its fraction's top
       seven bits. */
    lsrs  r5, r2, #21
    lsls  r4, r3, #11
    orrs  r4, r4, r5            @ bh
    lsls  r5, r4, #1
    lsrs  r5, r5, #25
    lsls  r5, r5, #1
    ldr   r6, =.Lreciprocals
    ldrh  r5, [r6, r5]          @ r0 ~ 2^16 / B
    /* p = B r0 2^31 from bh's halves; r1 = r0 2^16 + r0 (2^31 - p) / 2^15,
       less 8 so that it stays below 2^32 / B. */
    lsrs  r6, r4, #16
    muls  r6, r5, r6
    uxth  r7, r4
    muls  r7, r5, r7
    lsrs  r7, r7, #16
    adds  r6, r6, r7            @ p
    movs  r7, #1
    lsls  r7, r7, #31
    subs  r7, r7, r6            @ 2^31 - p, within +-2^23
    asrs  r7, r7, #8
    muls  r7, r5, r7
    asrs  r7, r7, #7
    lsls  r5, r5, #16
    adds  r5, r5, r7
    subs  r5, r5, #8            @ r1
    /* d = 2^31 - (bh r1) / 2^32, in 0..2^15.1; r = r1 + r1 d / 2^31, less 9,
       so that it lies in 2^32 / B - 12 .. 2^32 / B - 1 (a carry out of 32
       bits, for B within 2^-30 of 1, stops at 2^32 - 1). */
    mov   ip, r0
    mov   lr, r1                @ MA
    movs  r0, r5
    MULHI r7, r4, r0, r1        @ bh r1 / 2^32
    movs  r6, #1
    lsls  r6, r6, #31
    subs  r6, r6, r7            @ d
    lsrs  r7, r5, #16
    muls  r7, r6, r7
    uxth  r4, r5
    muls  r4, r6, r4
    lsrs  r4, r4, #16
    adds  r7, r7, r4
    lsrs  r7, r7, #15
    adds  r5, r5, r7
    bcc   2f
    movs  r5, #0
    subs  r5, r5, #1
2:  subs  r5, r5, #9            @ r

    /* 2. q0 = (A 2^30) r / 2^31 = Q 2^31 less at most 27 units. */
    mov   r0, ip
    mov   r1, lr
    lsrs  r4, r0, #22
    lsls  r6, r1, #10
    orrs  r4, r4, r6            @ A 2^30
    lsrs  r6, r0, #1            @ MA 2^31 mod 2^64, for the remainder: lr:ip
    lsls  r1, r1, #31
    orrs  r1, r1, r6
    lsls  r0, r0, #31
    mov   ip, r0
    mov   lr, r1
    push  {r5}
    MULW  r0, r1, r4, r5, r6
    lsrs  r0, r0, #31
    lsls  r1, r1, #1
    orrs  r1, r1, r0            @ q0
    /* E = MA 2^31 - q0 MB, below 2^58: q0 mbl in full, q0 mbh's low word. */
    movs  r0, r1
    movs  r4, r2
    MULW  r5, r7, r0, r4, r6    @ q0 mbl
    movs  r6, r3
    muls  r6, r1, r6
    adds  r7, r7, r6            @ q0 MB mod 2^64 in r7:r5
    mov   r0, ip
    mov   r4, lr
    subs  r0, r0, r5
    sbcs  r4, r4, r7            @ E in r4:r0
    lsls  r4, r4, #5
    lsrs  r0, r0, #27
    orrs  r4, r4, r0            @ E / 2^27
    pop   {r5}                  @ r
    MULHI r7, r4, r5, r6        @ q1 = (E / 2^27) r / 2^32
    /* T = q0 2^25 + q1 = Q 2^56, t = T >> 3 in r4:r1. */
    lsrs  r4, r1, #7
    lsls  r1, r1, #25
    movs  r0, #0
    adds  r1, r1, r7
    adcs  r4, r4, r0
    lsls  r0, r4, #29
    lsrs  r1, r1, #3
    orrs  r1, r1, r0
    lsrs  r4, r4, #3

    /* 3. R = MA 2^53 - t MB mod 2^64; MA 2^53's low 64 bits are MA's low 11
       bits at the top, t MB's: tl mbl in full and the cross products' low
       words. */
    movs  r5, r2
    muls  r5, r4, r5            @ th mbl
    movs  r6, r3
    muls  r6, r1, r6            @ tl mbh
    adds  r5, r5, r6
    push  {r4, r5}
    movs  r0, r1
    movs  r4, r2
    MULW  r5, r6, r0, r4, r7    @ tl mbl
    pop   {r4, r7}
    adds  r6, r6, r7            @ t MB mod 2^64 in r6:r5
    mov   r0, lr
    lsls  r0, r0, #22
    mov   r7, ip
    lsrs  r7, r7, #10
    orrs  r0, r0, r7            @ MA's low 11 bits at the top
    movs  r7, #0
    subs  r7, r7, r5
    sbcs  r0, r0, r6            @ R in r0:r7
    bmi   5f                    @ t too large (never, as t comes from below)
3:  subs  r5, r7, r2            @ R >= MB: t one too small
    movs  r6, r0
    sbcs  r6, r6, r3
    blo   4f
    movs  r7, r5
    movs  r0, r6
    adds  r1, r1, #1
    bcc   3b
    adds  r4, r4, #1
    b     3b
5:  adds  r7, r7, r2            @ R < 0: t one too large
    adcs  r0, r0, r3
    subs  r1, r1, #1
    bcs   6f
    subs  r4, r4, #1
6:  cmp   r0, #0
    bmi   5b
    b     3b
4:  orrs  r0, r0, r7
    b     .Lround_floor
    .size __aeabi_ddiv, . - __aeabi_ddiv
    .ltorg

/* Rounds and packs the floor t (r4:r1, 54 bits) of a quotient or root times
   2^53, with r0 non-zero if its remainder is and ROUND_PACK's r5 on the stack:
   t with its leading 1 at bit 63, the sticky bit at bit 0. */
    .type   .Lround_floor, %function
.Lround_floor:
    subs  r0, r0, #1
    movs  r0, #0
    adcs  r0, r0, r0            @ sticky
    lsls  r6, r1, #10
    orrs  r6, r6, r0
    lsrs  r1, r1, #22
    lsls  r7, r4, #10
    orrs  r7, r7, r1
    pop   {r5}
    ROUND_PACK
    .size .Lround_floor, . - .Lround_floor

/* r0 of step 1: 2^16 / (1 + (i + 1/2) / 128) rounded, for i = 0..127. */
    .p2align 1
.Lreciprocals:
    .set  index, 0
    .rept 128
    .hword (2 * 0x1000000 / (257 + 2 * index) + 1) / 2
    .set  index, index + 1
    .endr

/* ---- square root ----

   sqrt(x) for a positive normal x, which replaces newlib's sqrt and the
   __ieee754_sqrt that its acos and asin call (both a digit a step); unlike
   newlib's wrapper it leaves errno alone for a negative operand. x = X 2^2k,
   X the significand doubled for an even exponent field, in [1, 4), and
   S = sqrt(X) in [1, 2) (the reciprocal square root iteration as in Muller et
   al., Handbook of Floating-Point Arithmetic, 2nd ed., and Markstein, IA-64
   and Elementary Functions):
   1. y ~ 2^32 / S: a 16-bit seed from a 192-entry table of 1 / sqrt at the
      midpoints of X's intervals of 1/64 (relative error below 2^-8), then two
      Newton-Raphson steps y' = y + y (1 - X y^2) / 2, from below.
   2. s0 = X y (31 bits, from below), the exact remainder E = X - s0^2 (low 64
      bits), and the Newton step for the root, S ~ s0 + E y / 2: t = S 2^53
      truncated, within a unit or two.
   3. The remainder X 2^106 - t^2, exact in its low 64 bits, corrects t to the
      floor of S 2^53 (54 bits) and gives the sticky bit. Half-way roots cannot
      occur, so they round it exactly. */

.Lsqrt_general:
    bl    _ZN2zy2m014SoftDoubleSqrtEy
    pop   {r4-r7, pc}

    .global sqrt
    .type   sqrt, %function
    .global __ieee754_sqrt
    .type   __ieee754_sqrt, %function
    .thumb_func
sqrt:
    .thumb_func
__ieee754_sqrt:
    push  {r4-r7, lr}
    lsrs  r4, r1, #20           @ sign and exponent field
    subs  r5, r4, #1
    ldr   r6, =0x7FE
    cmp   r5, r6
    bhs   .Lsqrt_general        @ not a positive normal number
    ldr   r6, =1023
    adds  r5, r4, r6
    lsrs  r5, r5, #1
    subs  r5, r5, #1
    push  {r5}                  @ the root's biased exponent - 1
    movs  r6, #1
    lsls  r6, r6, #20
    lsls  r1, r1, #12
    lsrs  r1, r1, #12
    orrs  r1, r1, r6            @ M = X 2^52 in r1:r0
    lsrs  r4, r4, #1
    bcs   1f
    adds  r0, r0, r0            @ an even exponent field: X doubled
    adcs  r1, r1, r1
1:  lsrs  r4, r0, #22
    lsls  r1, r1, #10
    orrs  r4, r4, r1            @ Xh = X 2^30, the upper word of M 2^10
    lsls  r0, r0, #10
    mov   ip, r0                @ M 2^10 in lr:ip
    mov   lr, r4
    lsrs  r5, r4, #24           @ 64..255
    lsls  r5, r5, #1
    ldr   r6, =.Lroot_reciprocals - 128
    ldrh  r5, [r6, r5]          @ y0 ~ 2^16 / S

    /* 1. p = X y0^2 2^30 (y0^2 exact, the product from its halves); y1 = y0
       2^16 + y0 (2^30 - p) / 2^15, less 8. */
    movs  r6, r5
    muls  r6, r5, r6
    lsrs  r7, r4, #16
    lsrs  r0, r6, #16
    uxth  r1, r4
    uxth  r6, r6
    muls  r1, r0, r1
    muls  r6, r7, r6
    muls  r0, r7, r0
    lsrs  r1, r1, #16
    lsrs  r6, r6, #16
    adds  r0, r0, r1
    adds  r0, r0, r6            @ p
    movs  r7, #1
    lsls  r7, r7, #30
    subs  r7, r7, r0            @ within +-2^23
    asrs  r7, r7, #8
    muls  r7, r5, r7
    asrs  r7, r7, #7
    lsls  r5, r5, #16
    adds  r5, r5, r7
    subs  r5, r5, #8            @ y1
    /* q = y1^2 / 2^32 and p = X q 2^30 / 2^32 from halves; y2 = y1 + y1 (2^30
       - p) / 2^31, less 8 (a carry out of 32 bits, for X near 1, stops at
       2^32 - 1). */
    lsrs  r6, r5, #16
    uxth  r7, r5
    muls  r7, r6, r7
    muls  r6, r6, r6
    lsrs  r7, r7, #15
    adds  r6, r6, r7            @ q
    lsrs  r7, r4, #16
    lsrs  r0, r6, #16
    uxth  r1, r4
    uxth  r6, r6
    muls  r1, r0, r1
    muls  r6, r7, r6
    muls  r0, r7, r0
    lsrs  r1, r1, #16
    lsrs  r6, r6, #16
    adds  r0, r0, r1
    adds  r0, r0, r6            @ p
    movs  r7, #1
    lsls  r7, r7, #30
    subs  r7, r7, r0            @ d, 0..2^15.6
    lsrs  r6, r5, #16
    muls  r6, r7, r6
    uxth  r0, r5
    muls  r0, r7, r0
    lsrs  r0, r0, #16
    adds  r6, r6, r0
    lsrs  r6, r6, #15
    adds  r5, r5, r6
    bcc   2f
    movs  r5, #0
    subs  r5, r5, #1
2:  subs  r5, r5, #8            @ y2

    /* 2. s0 = Xh y2 / 2^31 less 4; E = M 2^10 - s0^2, below 2^39; q1 = (E / 2^7)
       y2 / 2^32 = (S - s0) 2^56; t = (s0 2^25 + q1) / 2^3 in r4:r1. */
    movs  r0, r5
    MULW  r6, r7, r4, r0, r1
    lsrs  r6, r6, #31
    lsls  r7, r7, #1
    orrs  r7, r7, r6
    subs  r7, r7, #4            @ s0
    movs  r0, r7
    movs  r1, r7
    MULW  r2, r3, r0, r1, r4    @ s0^2
    mov   r0, ip
    mov   r1, lr
    subs  r0, r0, r2
    sbcs  r1, r1, r3            @ E
    lsls  r1, r1, #25
    lsrs  r0, r0, #7
    orrs  r0, r0, r1
    MULW  r2, r3, r0, r5, r4    @ q1 in r3
    lsrs  r4, r7, #7
    lsls  r7, r7, #25
    movs  r0, #0
    adds  r7, r7, r3
    adcs  r4, r4, r0
    lsls  r0, r4, #29
    lsrs  r1, r7, #3
    orrs  r1, r1, r0
    lsrs  r4, r4, #3

    /* 3. R = M 2^54 - t^2 mod 2^64: M's low 10 bits at the top, less tl^2 in
       full and twice th tl's low word; then 0 <= R <= 2t. */
    movs  r5, r4
    muls  r5, r1, r5
    lsls  r5, r5, #1            @ 2 th tl mod 2^32
    movs  r0, r1
    movs  r2, r1
    MULW  r6, r7, r0, r2, r3    @ tl^2
    adds  r7, r7, r5
    mov   r0, ip
    lsls  r0, r0, #12
    movs  r5, #0
    subs  r5, r5, r6
    sbcs  r0, r0, r7            @ R in r0:r5
    bmi   5f
3:  lsls  r2, r1, #1            @ 2t in r3:r2
    lsls  r3, r4, #1
    lsrs  r6, r1, #31
    orrs  r3, r3, r6
    subs  r6, r2, r5
    movs  r7, r3
    sbcs  r7, r7, r0
    bhs   4f                    @ R <= 2t
    adds  r2, r2, #1            @ R > 2t: R -= 2t + 1, t one more
    subs  r5, r5, r2
    sbcs  r0, r0, r3
    adds  r1, r1, #1
    bcc   3b
    adds  r4, r4, #1
    b     3b
5:  subs  r1, r1, #1            @ R < 0: t one less, R += 2t + 1
    bcs   6f
    subs  r4, r4, #1
6:  lsls  r2, r1, #1
    lsls  r3, r4, #1
    lsrs  r6, r1, #31
    orrs  r3, r3, r6
    adds  r2, r2, #1
    adds  r5, r5, r2
    adcs  r0, r0, r3
    bmi   5b
4:  orrs  r0, r0, r5
    b     .Lround_floor
    .size sqrt, . - sqrt
    .size __ieee754_sqrt, . - __ieee754_sqrt
    .ltorg

/* y0 of step 1: 2^16 sqrt(128 / (2j + 1)) rounded, for j = 64..255 (X in
   [j / 64, (j + 1) / 64)). */
    .p2align 1
.Lroot_reciprocals:
    .hword 65281, 64781, 64292, 63814, 63347, 62889, 62442, 62004
    .hword 61575, 61154, 60742, 60339, 59943, 59555, 59175, 58801
    .hword 58435, 58075, 57722, 57376, 57035, 56700, 56372, 56049
    .hword 55731, 55419, 55112, 54810, 54513, 54221, 53933, 53650
    .hword 53371, 53097, 52826, 52560, 52298, 52040, 51785, 51535
    .hword 51288, 51044, 50804, 50567, 50333, 50103, 49876, 49652
    .hword 49430, 49212, 48997, 48784, 48574, 48367, 48163, 47961
    .hword 47761, 47564, 47370, 47178, 46988, 46800, 46615, 46432
    .hword 46251, 46072, 45895, 45720, 45547, 45376, 45207, 45040
    .hword 44875, 44711, 44550, 44390, 44232, 44075, 43920, 43767
    .hword 43615, 43465, 43316, 43169, 43024, 42879, 42737, 42595
    .hword 42456, 42317, 42180, 42044, 41910, 41776, 41644, 41514
    .hword 41384, 41256, 41129, 41003, 40878, 40754, 40631, 40510
    .hword 40390, 40270, 40152, 40035, 39919, 39803, 39689, 39576
    .hword 39464, 39352, 39242, 39133, 39024, 38916, 38810, 38704
    .hword 38599, 38494, 38391, 38289, 38187, 38086, 37986, 37887
    .hword 37788, 37690, 37593, 37497, 37401, 37307, 37213, 37119
    .hword 37027, 36935, 36843, 36753, 36663, 36573, 36485, 36397
    .hword 36309, 36222, 36136, 36051, 35966, 35882, 35798, 35715
    .hword 35632, 35550, 35469, 35388, 35307, 35228, 35148, 35070
    .hword 34991, 34914, 34837, 34760, 34684, 34608, 34533, 34458
    .hword 34384, 34310, 34237, 34164, 34092, 34020, 33949, 33878
    .hword 33807, 33737, 33668, 33599, 33530, 33461, 33393, 33326
    .hword 33259, 33192, 33126, 33060, 32994, 32929, 32864, 32800

/* ---- comparisons ----

   IEEE 754 comparisons (IEEE 754-2019, 5.11): a NaN is unordered with
   everything, -0 equals +0, and otherwise the order of the values, which for
   operands of one sign is the order of their bit patterns (reversed for
   negative ones). */

/* Sets the flags as an unsigned compare of a (r1:r0) with b (r3:r2) would:
   Z for equal, C clear for a < b; unordered leaves C set and Z clear. Uses r4
   and r5, which the callers save; keeps r0..r3. */
    .type   .Lcompare, %function
.Lcompare:
    ldr   r5, =0xFFE00000
    lsls  r4, r1, #1
    cmp   r4, r5
    bhs   .Lcompare_a_top       @ a infinite or NaN
1:  lsls  r4, r3, #1
    cmp   r4, r5
    bhs   .Lcompare_b_top
2:  movs  r4, r1                @ both zero: equal
    orrs  r4, r4, r3
    lsls  r4, r4, #1
    orrs  r4, r4, r0
    orrs  r4, r4, r2
    beq   .Lcompare_equal
    movs  r4, r1
    eors  r4, r4, r3
    bmi   .Lcompare_signs       @ opposite signs: the negative one is less
    cmp   r1, #0
    bmi   3f
    cmp   r1, r3                @ both positive: as the bit patterns
    bne   4f
    cmp   r0, r2
4:  bx    lr
3:  cmp   r3, r1                @ both negative: the reverse
    bne   4b
    cmp   r2, r0
    bx    lr
.Lcompare_signs:
    cmp   r3, r1                @ a negative: r3 < r1, carry clear
    bx    lr
.Lcompare_equal:
    cmp   r4, r4
    bx    lr
.Lcompare_a_top:
    bhi   .Lcompare_unordered
    cmp   r0, #0
    beq   1b                    @ an infinity compares as a number
    b     .Lcompare_unordered
.Lcompare_b_top:
    bhi   .Lcompare_unordered
    cmp   r2, #0
    beq   2b
.Lcompare_unordered:
    movs  r4, #3
    lsls  r4, r4, #31           @ carry set, not zero
    bx    lr
    .size .Lcompare, . - .Lcompare
    .ltorg

/* b <= a for the "greater" forms: the operands swapped, then compared. */
    .type   .Lcompare_swapped, %function
.Lcompare_swapped:
    movs  r4, r0
    movs  r0, r2
    movs  r2, r4
    movs  r4, r1
    movs  r1, r3
    movs  r3, r4
    b     .Lcompare
    .size .Lcompare_swapped, . - .Lcompare_swapped

.macro COMPARE_ENTRY name
    .global \name
    .type   \name, %function
    .thumb_func
\name:
.endm

/* Flag-setting forms: every register but ip and lr kept. */
COMPARE_ENTRY __aeabi_cdcmpeq
COMPARE_ENTRY __aeabi_cdcmple
    push  {r0-r5, lr}
    bl    .Lcompare
    pop   {r0-r5, pc}
    .size __aeabi_cdcmple, . - __aeabi_cdcmple
    .size __aeabi_cdcmpeq, . - __aeabi_cdcmpeq

COMPARE_ENTRY __aeabi_cdrcmple
    push  {r0-r5, lr}
    bl    .Lcompare_swapped
    pop   {r0-r5, pc}
    .size __aeabi_cdrcmple, . - __aeabi_cdrcmple

/* Boolean forms: 1 or 0 in r0. */
.Lcompare_true:
    movs  r0, #1
    pop   {r4, r5, pc}
.Lcompare_false:
    movs  r0, #0
    pop   {r4, r5, pc}

COMPARE_ENTRY __aeabi_dcmpeq
    push  {r4, r5, lr}
    bl    .Lcompare
    beq   .Lcompare_true
    b     .Lcompare_false
    .size __aeabi_dcmpeq, . - __aeabi_dcmpeq

COMPARE_ENTRY __aeabi_dcmplt
    push  {r4, r5, lr}
    bl    .Lcompare
    bcc   .Lcompare_true
    b     .Lcompare_false
    .size __aeabi_dcmplt, . - __aeabi_dcmplt

COMPARE_ENTRY __aeabi_dcmple
    push  {r4, r5, lr}
    bl    .Lcompare
    bcc   .Lcompare_true
    beq   .Lcompare_true
    b     .Lcompare_false
    .size __aeabi_dcmple, . - __aeabi_dcmple

COMPARE_ENTRY __aeabi_dcmpgt
    push  {r4, r5, lr}
    bl    .Lcompare_swapped
    bcc   .Lcompare_true
    b     .Lcompare_false
    .size __aeabi_dcmpgt, . - __aeabi_dcmpgt

COMPARE_ENTRY __aeabi_dcmpge
    push  {r4, r5, lr}
    bl    .Lcompare_swapped
    bcc   .Lcompare_true
    beq   .Lcompare_true
    b     .Lcompare_false
    .size __aeabi_dcmpge, . - __aeabi_dcmpge

/* 1 if a or b is a NaN: (high word << 1) | (low word non-zero) above
   infinity's 0xFFE00000. */
COMPARE_ENTRY __aeabi_dcmpun
    cmp   r0, #1                @ carry: a's low word non-zero
    adcs  r1, r1, r1
    cmp   r2, #1
    adcs  r3, r3, r3
    ldr   r0, =0xFFE00000
    cmp   r1, r0
    bhi   1f
    cmp   r3, r0
    bhi   1f
    movs  r0, #0
    bx    lr
1:  movs  r0, #1
    bx    lr
    .size __aeabi_dcmpun, . - __aeabi_dcmpun
    .ltorg

/* ---- conversions ---- */

/* int to double, always exact: the magnitude's leading 1 found by halving
   steps (the core has no count instruction), the hidden bit added into the
   exponent field. */
    .global __aeabi_i2d
    .type   __aeabi_i2d, %function
    .thumb_func
__aeabi_i2d:
    asrs  r2, r0, #31
    eors  r0, r0, r2
    subs  r0, r0, r2            @ magnitude (INT_MIN's as 2^31)
    beq   5f
    lsls  r2, r2, #31           @ sign
    ldr   r3, =1023 + 30        @ biased exponent - 1 for a leading 1 at bit 31
    lsrs  r1, r0, #16
    bne   1f
    lsls  r0, r0, #16
    subs  r3, r3, #16
1:  lsrs  r1, r0, #24
    bne   2f
    lsls  r0, r0, #8
    subs  r3, r3, #8
2:  lsrs  r1, r0, #28
    bne   3f
    lsls  r0, r0, #4
    subs  r3, r3, #4
3:  lsrs  r1, r0, #30
    bne   4f
    lsls  r0, r0, #2
    subs  r3, r3, #2
4:  cmp   r0, #0
    bmi   6f
    lsls  r0, r0, #1
    subs  r3, r3, #1
6:  lsls  r3, r3, #20
    lsrs  r1, r0, #11           @ hidden bit at bit 20
    adds  r1, r1, r3
    orrs  r1, r1, r2
    lsls  r0, r0, #21
    bx    lr
5:  movs  r1, #0
    bx    lr
    .size __aeabi_i2d, . - __aeabi_i2d

/* double to int, rounded toward zero. Magnitudes of 2^31 and more, infinities
   and NaNs give the integer at that sign's end (INT_MAX or INT_MIN), as
   libgcc's conversion does. */
    .global __aeabi_d2iz
    .type   __aeabi_d2iz, %function
    .thumb_func
__aeabi_d2iz:
    lsls  r2, r1, #1
    lsrs  r2, r2, #21           @ exponent field
    ldr   r3, =1023 + 31
    subs  r2, r3, r2            @ right shift of the 32 upper significand bits
    ble   2f                    @ 2^31 or more
    cmp   r2, #31
    bhi   3f                    @ below 1
    lsls  r3, r1, #11
    lsrs  r0, r0, #21
    orrs  r0, r0, r3
    movs  r3, #1
    lsls  r3, r3, #31
    orrs  r0, r0, r3            @ leading 1 at bit 31
    lsrs  r0, r0, r2
    cmp   r1, #0
    bpl   1f
    rsbs  r0, r0, #0
1:  bx    lr
2:  asrs  r0, r1, #31
    ldr   r3, =0x7FFFFFFF
    eors  r0, r0, r3
    bx    lr
3:  movs  r0, #0
    bx    lr
    .size __aeabi_d2iz, . - __aeabi_d2iz
    .ltorg
