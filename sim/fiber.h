// A fiber: a function that runs on its own stack and hands control back to its
// owner at yield points, annotated for AddressSanitizer.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace zy::sim {

class Fiber {
public:
    explicit Fiber(std::function<void()> entry, std::size_t stack_bytes = std::size_t{4} << 20);
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Owner side: run the fiber until it yields (or its function returns); what
    // the function threw is thrown here, and the fiber has then finished.
    void resume();
    // Fiber side: hand control back to the owner.
    void yield();
    bool finished() const;

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace zy::sim
