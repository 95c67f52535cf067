// Reset and the vector table of the Cortex-M0 image: the start-up brings the
// part to the state the firmware's main counts on (static initial values in
// place, the thirteen pins configured as outputs, servo pins low, LED high),
// with interrupts masked until the firmware enables them.
#include <stdint.h>

#include <array>

#include "pins.h"
#include "tick_vector.h"

extern "C" {
// Linker script symbols.
extern uint32_t __stack_top__;
extern uint32_t __ramfunc_load__;
extern uint32_t __ramfunc_start__;
extern uint32_t __ramfunc_end__;
extern uint32_t __data_load__;
extern uint32_t __data_start__;
extern uint32_t __data_end__;
extern uint32_t __bss_start__;
extern uint32_t __bss_end__;
extern void (*__init_array_start__[])(void);
extern void (*__init_array_end__[])(void);

void Reset_Handler(void);
}

// The firmware's main, which C++ forbids calling by name; the start-up is the
// part's caller of it.
extern "C" int Firmware_Main(void) __asm("main");

namespace {

using zy::m0::PinMask;

// Start-up levels and directions of each port, from the pin map: every pin of
// the map is an output, the servo pins start low and the LED pin high.
struct PortSetup {
    uint32_t low;
    uint32_t high;
};

constexpr std::array<PortSetup, zy::m0::kGpioPortCount> kPortSetup = [] {
    std::array<PortSetup, zy::m0::kGpioPortCount> setup{};
    for (uint8_t pin = 0; pin < PIN_COUNT; pin++) {
        const PinId id = static_cast<PinId>(pin);
        PortSetup& port = setup[kPinMap[id].port];
        (id == PIN_LED_B ? port.high : port.low) |= PinMask(id);
    }
    return setup;
}();

void ConfigurePins(void)
{
    for (uint8_t port = 0; port < zy::m0::kGpioPortCount; port++) {
        const PortSetup& setup = kPortSetup[port];
        zy::m0::GpioPort& registers = zy::m0::Gpio(port);
        registers.OUT_CLR = setup.low;
        registers.OUT_SET = setup.high;
        registers.DIR = registers.DIR | setup.low | setup.high;
    }
}

using Vector = void (*)(void);

// Copies a section's load image from flash to its place in RAM.
void CopyWords(const uint32_t* source, uint32_t* word, const uint32_t* end)
{
    while (word < end) {
        *word++ = *source++;
    }
}

}  // namespace

// Faults and interrupts the image does not use stop here, where a debugger
// finds them.
void Unexpected_Handler(void)
{
    for (;;) {
        __asm volatile("bkpt #0");
    }
}

void Reset_Handler(void)
{
    __asm volatile("cpsid i" ::: "memory");
    CopyWords(&__ramfunc_load__, &__ramfunc_start__, &__ramfunc_end__);
    CopyWords(&__data_load__, &__data_start__, &__data_end__);
    for (uint32_t* word = &__bss_start__; word < &__bss_end__; word++) {
        *word = 0u;
    }
    for (void (**constructor)(void) = __init_array_start__; constructor < __init_array_end__; constructor++) {
        (*constructor)();
    }
    ConfigurePins();
    Firmware_Main();
    Unexpected_Handler();
}

// ARMv6-M: the initial stack pointer, then 15 system exceptions and the 32
// external interrupt lines, none of which the image enables.
struct VectorTable {
    uint32_t* initialStack;
    Vector handlers[15 + 32];
};

__attribute__((section(".vectors"), used)) const VectorTable kVectorTable = {
    &__stack_top__,
    {
        Reset_Handler,
        Unexpected_Handler,  // NMI
        Unexpected_Handler,  // HardFault
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        Unexpected_Handler,  // SVCall
        nullptr, nullptr,
        Unexpected_Handler,  // PendSV
        zy::m0::kTickVector,  // the tick
        Unexpected_Handler, Unexpected_Handler, Unexpected_Handler, Unexpected_Handler,
        Unexpected_Handler, Unexpected_Handler, Unexpected_Handler, Unexpected_Handler,
        Unexpected_Handler, Unexpected_Handler, Unexpected_Handler, Unexpected_Handler,
        Unexpected_Handler, Unexpected_Handler, Unexpected_Handler, Unexpected_Handler,
        Unexpected_Handler, Unexpected_Handler, Unexpected_Handler, Unexpected_Handler,
        Unexpected_Handler, Unexpected_Handler, Unexpected_Handler, Unexpected_Handler,
        Unexpected_Handler, Unexpected_Handler, Unexpected_Handler, Unexpected_Handler,
        Unexpected_Handler, Unexpected_Handler, Unexpected_Handler, Unexpected_Handler,
    },
};
