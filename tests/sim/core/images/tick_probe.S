/* A small image for the emulated core's own tests: SysTick at 100 cycles a
   wrap, started with interrupts masked, a handler that counts its runs and
   pulses pin 0 of port 0, and a main loop of call gates that the test's board
   answers (gate 1 once, after unmasking; then gate 2 for ever). Beside them,
   functions in flash that the tests call: one for its cycles (a PUSH and POP
   of LR, a literal load and a straight run of 16-bit instructions), one that
   counts down. */
    .syntax unified
    .cpu cortex-m0
    .thumb

    .section .vectors, "a"
    .word __stack_top__
    .word Reset_Handler
    .rept 13
    .word 0
    .endr
    .word SysTick_Handler

    .text
    .thumb_func
    .global Reset_Handler
Reset_Handler:
    ldr r0, =0xE000E010
    movs r1, #99            /* reload: a wrap every 100 cycles */
    str r1, [r0, #4]
    movs r1, #0
    str r1, [r0, #8]
    cpsid i
    movs r1, #7             /* enable, interrupt, core clock */
    str r1, [r0, #0]
    movs r2, #100           /* 400 cycles with the tick held off */
1:  subs r2, #1
    bne 1b
    cpsie i
    svc #1
main_loop:
    svc #2
    b main_loop
    .size Reset_Handler, . - Reset_Handler

    .align 2                /* word-aligned: 9 instructions in 5 words */
    .thumb_func
    .global probe_straight_run
probe_straight_run:
    push {r4, lr}
    ldr r4, =0x12345678     /* a literal load from flash */
    movs r0, #0
    adds r0, #1
    adds r0, #1
    adds r0, #1
    adds r0, #1
    adds r0, #1
    pop {r4, pc}
    .size probe_straight_run, . - probe_straight_run

    .thumb_func
    .global SysTick_Handler
SysTick_Handler:
    ldr r0, =probe_ticks
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    ldr r0, =0x40040004     /* port 0 OUT_SET */
    movs r1, #1
    str r1, [r0]
    str r1, [r0, #4]        /* OUT_CLR */
    bx lr
    .size SysTick_Handler, . - SysTick_Handler

/* Counts r0 down to zero, for the tests to call with the tick running: its
   beq is taken once, at the end, and a tick may come right after any of its
   turns. */
    .thumb_func
    .global probe_count_down
probe_count_down:
1:  subs r0, #1
    beq 2f
    b 1b
2:  bx lr
    .size probe_count_down, . - probe_count_down
    .ltorg

    .bss
    .align 2
    .global probe_ticks
    .type probe_ticks, %object
    .size probe_ticks, 4
probe_ticks:
    .word 0
