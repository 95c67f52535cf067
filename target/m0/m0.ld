/* Memory of the robot's Cortex-M0 part: 256 KB flash at 0, 32 KB RAM. The
   stack sits at the top of RAM; there is no heap. */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 256K
    RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 32K
}

STACK_SIZE = 2K;

ENTRY(Reset_Handler)

SECTIONS
{
    .vectors : {
        KEEP(*(.vectors))
    } > FLASH

    /* The tick's code runs from RAM: the handler the vector names, with its pin
       writes inlined, is fetched with no flash wait state. The reset
       code copies it with the static initial values. It comes before .text, whose
       patterns would claim its input sections first. */
    .ramfunc : ALIGN(4) {
        __ramfunc_start__ = .;
        *(.text._Z18Timer1_Int_Handlerv)
        *(.ramfunc .ramfunc.*)
        . = ALIGN(4);
        __ramfunc_end__ = .;
    } > RAM AT > FLASH
    __ramfunc_load__ = LOADADDR(.ramfunc);
    ASSERT(__ramfunc_end__ > __ramfunc_start__, "the tick handler was not placed in RAM")

    .text : {
        *(.text .text.*)
        *(.rodata .rodata.*)
        KEEP(*(.ble_stack_records))
        . = ALIGN(4);
        __init_array_start__ = .;
        KEEP(*(.init_array .init_array.*))
        __init_array_end__ = .;
    } > FLASH

    /* Unwind tables of libgcc's routines; the image throws no exceptions. */
    .ARM.exidx : {
        *(.ARM.exidx .ARM.exidx.* .gnu.linkonce.armexidx.*)
    } > FLASH

    .data : ALIGN(4) {
        __data_start__ = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end__ = .;
    } > RAM AT > FLASH
    __data_load__ = LOADADDR(.data);

    .bss (NOLOAD) : ALIGN(4) {
        __bss_start__ = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end__ = .;
    } > RAM

    /* A smaller board model (the instruction-count cross-check) moves it down. */
    PROVIDE(__stack_top__ = ORIGIN(RAM) + LENGTH(RAM));
    __stack_limit__ = __stack_top__ - STACK_SIZE;
    ASSERT(__stack_limit__ >= __bss_end__, "static data and stack overlap")
}
