#pragma once

// Job: one piece of work handed to a queue or a scheduler, run at most once.
//
// A move-only `void()` callable: closures that own what they capture (a
// `std::unique_ptr`, a promise) can be posted, which `std::function` forbids.
// Making a job allocates once, for the closure; moving it allocates nothing.
// Running an empty job is a bug.
//
//     Job job([state = std::move(state)] { state->finish(); });
//     job();

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform::dispatch {

class Job {
public:
    Job() noexcept = default;

    template<class F>
        requires(!std::same_as<std::remove_cvref_t<F>, Job> && std::invocable<std::decay_t<F>&>)
    Job(F&& function) // NOLINT: implicit, so that a lambda can be passed where a job is expected
        : m_callable(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(function)))
    {
    }

    Job(Job&&) noexcept = default;
    Job& operator=(Job&&) noexcept = default;

    explicit operator bool() const noexcept { return m_callable != nullptr; }
    void operator()() { m_callable->run(); }

private:
    struct Callable {
        virtual ~Callable() = default;
        virtual void run() = 0;
    };
    template<class F>
    struct Model final : Callable {
        explicit Model(F&& function)
            : function(std::move(function))
        {
        }
        explicit Model(const F& function)
            : function(function)
        {
        }
        void run() override { function(); }
        F function;
    };

    std::unique_ptr<Callable> m_callable;
};

} // namespace platform::dispatch
