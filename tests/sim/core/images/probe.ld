/* The probe images of the emulated core's tests: the part's flash and RAM,
   code in flash, the stack at the top of RAM. */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 256K
    RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 32K
}

ENTRY(Reset_Handler)

SECTIONS
{
    .vectors : { KEEP(*(.vectors)) } > FLASH
    .text : { *(.text .text.*) } > FLASH
    .bss (NOLOAD) : ALIGN(4) { *(.bss .bss.*) } > RAM
    __stack_top__ = ORIGIN(RAM) + LENGTH(RAM);
}
