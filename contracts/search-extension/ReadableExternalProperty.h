#pragma once

// ReadableExternalProperty: a read-only value that lives outside its holder
// and is read through a closure given at construction.
//
// Every read calls the reader anew; nothing is cached, so two reads may give
// two values. The wrapper locks nothing: a holder that shares one across
// threads must give it a reader that is safe for that. The reader, with what
// it captures, lives as long as the wrapper.
//
//     ReadableExternalProperty<bool> isEnabled([&flags] { return flags.isExtensionEnabled(); });
//     if (isEnabled.wrappedValue()) ...

#include <functional>
#include <utility>

namespace SearchExtensionInterface {

template<typename Value> class ReadableExternalProperty {
public:
    explicit ReadableExternalProperty(std::function<Value()> reader)
        : m_reader(std::move(reader))
    {
    }

    Value wrappedValue() const { return m_reader(); }

private:
    std::function<Value()> m_reader;
};

} // namespace SearchExtensionInterface
