#include "sim/fiber.h"

// Boost.Context's assembly switch saves and restores only the callee-saved
// registers, with no system call: glibc's swapcontext also saves the signal
// mask, two rt_sigprocmask calls a switch. Its low-level form is used rather
// than boost::context::fiber, which would unwind the firmware's stack by an
// exception when a board goes away; this fiber's stack is simply released.
#include <boost/context/detail/fcontext.hpp>

#include <exception>
#include <utility>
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

namespace context = boost::context::detail;

struct Fiber::Context {
    std::function<void()> entry;
    std::vector<std::byte> stack;
    context::fcontext_t owner = nullptr;  // where the fiber's next yield returns to
    context::fcontext_t fiber = nullptr;  // where the owner's next resume continues
    bool finished = false;
    std::exception_ptr error;  // what the function threw, for the owner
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
    void before_release() {
#ifdef ZY_ASAN
        // A fiber that never finished leaves its frames' poisoning behind.
        __asan_unpoison_memory_region(stack.data(), stack.size());
#endif
    }

    // Each side keeps the context that the other side left behind.
    void switch_to_fiber() {
        before_switch_to_fiber();
        fiber = context::jump_fcontext(fiber, this).fctx;
        after_switch_back_to_owner();
    }

    void switch_to_owner() {
        before_switch_to_owner(false);
        owner = context::jump_fcontext(owner, nullptr).fctx;
        after_switch_to_fiber();
    }

    static void trampoline(context::transfer_t from_owner) {
        auto* self = static_cast<Context*>(from_owner.data);
        self->owner = from_owner.fctx;
        self->after_switch_to_fiber();
        try {
            self->entry();
        } catch (...) {
            self->error = std::current_exception();
        }
        self->finished = true;
        self->before_switch_to_owner(true);
        context::jump_fcontext(self->owner, nullptr);  // never comes back
    }
};

Fiber::Fiber(std::function<void()> entry, std::size_t stack_bytes) : context_(std::make_unique<Context>()) {
    context_->entry = std::move(entry);
    context_->stack.resize(stack_bytes);
    // The stack grows down from its top.
    context_->fiber = context::make_fcontext(context_->stack.data() + context_->stack.size(), context_->stack.size(),
                                             &Context::trampoline);
}

Fiber::~Fiber() { context_->before_release(); }

void Fiber::resume() {
    if (context_->finished) return;
    context_->switch_to_fiber();
    if (context_->error) std::rethrow_exception(std::exchange(context_->error, nullptr));
}

void Fiber::yield() { context_->switch_to_owner(); }

bool Fiber::finished() const { return context_->finished; }

}  // namespace zy::sim
