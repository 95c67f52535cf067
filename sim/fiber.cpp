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

    void prepare() {
        started = true;
        if (getcontext(&fiber) != 0) throw std::runtime_error("getcontext failed");
        fiber.uc_stack.ss_sp = stack.data();
        fiber.uc_stack.ss_size = stack.size();
        fiber.uc_link = nullptr;
        const auto address = reinterpret_cast<std::uintptr_t>(this);
        makecontext(&fiber, reinterpret_cast<void (*)()>(&Context::trampoline), 2,
                    static_cast<unsigned>(address >> 32), static_cast<unsigned>(address & 0xFFFF'FFFFu));
    }

    // The switches live in members with nothing but `this` across swapcontext,
    // which returns twice: no local can be clobbered.
    void switch_to_fiber() {
        before_switch_to_fiber();
        swapcontext(&owner, &fiber);
        after_switch_back_to_owner();
    }

    void switch_to_owner() {
        before_switch_to_owner(false);
        swapcontext(&fiber, &owner);
        after_switch_to_fiber();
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
    if (context_->finished) return;
    if (!context_->started) context_->prepare();
    context_->switch_to_fiber();
}

void Fiber::yield() { context_->switch_to_owner(); }

bool Fiber::finished() const { return context_->finished; }

}  // namespace zy::sim
