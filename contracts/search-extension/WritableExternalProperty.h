#pragma once

// WritableExternalProperty: a value that lives outside its holder, read and
// written through closures given at construction.
//
// Every read calls the reader; every write calls the writer, without
// comparing with the current value (storing the value it already has still
// writes, and whatever the writer announces is announced again). An in-place
// change reads once, lets the caller change the value, and writes it back
// once, also when the change ends by throwing. Writing does not change the
// wrapper itself, so a const wrapper can be written through. The wrapper
// locks nothing; closures shared across threads must be safe for that.
//
//     WritableExternalProperty<bool> isAllowed(
//         [&] { return settings.isAccessibilityAllowed(); },
//         [&](bool allowed) { settings.setAccessibilityAllowed(allowed); post(...); });
//     isAllowed.setWrappedValue(true);
//     isAllowed.modify([](bool& allowed) { allowed = !allowed; });

#include <functional>
#include <type_traits>
#include <utility>

namespace SearchExtensionInterface {

template<typename Value> class WritableExternalProperty {
public:
    WritableExternalProperty(std::function<Value()> reader, std::function<void(Value)> writer)
        : m_reader(std::move(reader))
        , m_writer(std::move(writer))
    {
    }

    Value wrappedValue() const { return m_reader(); }
    void setWrappedValue(Value value) const { m_writer(std::move(value)); }

    // Reads once, calls `change` with the value, writes the value back once
    // as `change` left it, and returns what `change` returns. When `change`
    // throws, the value is written back before the error goes on (an error
    // of that write replaces it).
    template<typename Change>
        requires std::is_invocable_v<Change, Value&>
    std::invoke_result_t<Change, Value&> modify(Change&& change) const
    {
        Value value = m_reader();
        if constexpr (std::is_void_v<std::invoke_result_t<Change, Value&>>) {
            changeWritingBackOnError(std::forward<Change>(change), value);
            m_writer(std::move(value));
        } else {
            auto result = changeWritingBackOnError(std::forward<Change>(change), value);
            m_writer(std::move(value));
            return result;
        }
    }

private:
    template<typename Change>
    std::invoke_result_t<Change, Value&> changeWritingBackOnError(Change&& change, Value& value) const
    {
        try {
            return std::forward<Change>(change)(value);
        } catch (...) {
            m_writer(std::move(value));
            throw;
        }
    }

    std::function<Value()> m_reader;
    std::function<void(Value)> m_writer;
};

} // namespace SearchExtensionInterface
