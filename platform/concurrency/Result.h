#pragma once

// Result: the outcome of a task, a value or the error it failed with.
//
// Used where an outcome has to be handed on rather than thrown: the
// completion handlers of `spawnWithCompletion`, `TaskHandle::result()`, task
// group children. `value()` returns the value or rethrows the error.
//
//     spawnWithCompletion(load, [](Result<int> result) {
//         if (result.isSuccess()) use(result.value());
//     });

#include <exception>
#include <optional>
#include <utility>

namespace platform::concurrency {

template<class T>
class Result {
public:
    static Result success(T value) { return Result(std::move(value)); }
    // A null error is a bug; it is kept as an unknown failure rather than a
    // success.
    static Result failure(std::exception_ptr error) { return Result(std::move(error)); }

    bool isSuccess() const noexcept { return m_value.has_value(); }
    const std::exception_ptr& error() const noexcept { return m_error; }

    T& value() &
    {
        rethrowIfFailed();
        return *m_value;
    }
    const T& value() const&
    {
        rethrowIfFailed();
        return *m_value;
    }
    T value() &&
    {
        rethrowIfFailed();
        return std::move(*m_value);
    }

private:
    explicit Result(T value)
        : m_value(std::move(value))
    {
    }
    explicit Result(std::exception_ptr error)
        : m_error(error ? std::move(error) : std::make_exception_ptr(std::bad_exception()))
    {
    }

    void rethrowIfFailed() const
    {
        if (m_error)
            std::rethrow_exception(m_error);
    }

    std::optional<T> m_value;
    std::exception_ptr m_error;
};

template<>
class Result<void> {
public:
    static Result success() { return Result(nullptr); }
    static Result failure(std::exception_ptr error)
    {
        return Result(error ? std::move(error) : std::make_exception_ptr(std::bad_exception()));
    }

    bool isSuccess() const noexcept { return !m_error; }
    const std::exception_ptr& error() const noexcept { return m_error; }

    void value() const
    {
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    explicit Result(std::exception_ptr error)
        : m_error(std::move(error))
    {
    }

    std::exception_ptr m_error;
};

} // namespace platform::concurrency
