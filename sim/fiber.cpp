#include "sim/fiber.h"

#include <ucontext.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ZY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZY_ASAN 1
#endif
#endif

#ifdef ZY_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace zy::sim {

struct Fiber::Context {
    std::function<void()> entry;
    std::vector<std::byte> stack;
    ucontext_t owner{};
    ucontext_t fiber{};
    bool started = false;
    bool finished = false;
    // AddressSanitizer's view of the two stacks across switches.
    void* owner_fake_stack = nullptr;
    void* fiber_fake_stack = nullptr;
    const void* owner_stack_bottom = nullptr;
    std::size_t owner_stack_size = 0;

    void before_switch_to_fiber() {
#ifdef ZY_ASAN
        __sanitizer_start_switch_fiber(&owner_fake_stack, stack.data(), stack.size());
#endif
    }
    void after_switch_back_to_owner() {
#ifdef ZY_ASAN
        __sanitizer_finish_switch_fiber(owner_fake_stack, nullptr, nullptr);
#endif
    }
    void before_switch_to_owner(bool last) {
#ifdef ZY_ASAN
        __sanitizer_start_switch_fiber(last ? nullptr : &fiber_fake_stack, owner_stack_bottom, owner_stack_size);
#else
        (void)last;
#endif
    }
    void after_switch_to_fiber() {
#ifdef ZY_ASAN
        __sanitizer_finish_switch_fiber(fiber_fake_stack, &owner_stack_bottom, &owner_stack_size);
#endif
    }

    static void trampoline(unsigned high, unsigned low) {
        auto* self = reinterpret_cast<Context*>((std::uintptr_t{high} << 32) | std::uintptr_t{low});
        self->after_switch_to_fiber();
        self->entry();
        self->finished = true;
        self->before_switch_to_owner(true);
        swapcontext(&self->fiber, &self->owner);
    }
};

Fiber::Fiber(std::function<void()> entry, std::size_t stack_bytes) : context_(std::make_unique<Context>()) {
    context_->entry = std::move(entry);
    context_->stack.resize(stack_bytes);
}

Fiber::~Fiber() {
#ifdef ZY_ASAN
    // A fiber that never finished leaves its frames' poisoning behind.
    __asan_unpoison_memory_region(context_->stack.data(), context_->stack.size());
#endif
}

void Fiber::resume() {
    Context& c = *context_;
    if (c.finished) return;
    if (!c.started) {
        c.started = true;
        if (getcontext(&c.fiber) != 0) throw std::runtime_error("getcontext failed");
        c.fiber.uc_stack.ss_sp = c.stack.data();
        c.fiber.uc_stack.ss_size = c.stack.size();
        c.fiber.uc_link = nullptr;
        const auto address = reinterpret_cast<std::uintptr_t>(&c);
        makecontext(&c.fiber, reinterpret_cast<void (*)()>(&Context::trampoline), 2,
                    static_cast<unsigned>(address >> 32), static_cast<unsigned>(address & 0xFFFF'FFFFu));
    }
    c.before_switch_to_fiber();
    swapcontext(&c.owner, &c.fiber);
    c.after_switch_back_to_owner();
}

void Fiber::yield() {
    Context& c = *context_;
    c.before_switch_to_owner(false);
    swapcontext(&c.fiber, &c.owner);
    c.after_switch_to_fiber();
}

bool Fiber::finished() const { return context_->finished; }

}  // namespace zy::sim
