#pragma once

// KeyPath and WritableKeyPath: typed references from a root type to one of
// its properties, possibly through nested properties.
//
// A writable key path is made from a data member and the member's name; a
// read-only one from a name and a getter; chains by appending. The name
// goes into the key path's identity (two key paths are equal when root,
// value type and the chain of (owner type, name) steps agree), so give every
// property its own name.
//
//     struct Progress { std::int64_t done = 0; };
//     struct Event { Progress progress; };
//     WritableKeyPath<Event, Progress> progress(&Event::progress, "progress");
//     auto done = progress.appending(WritableKeyPath<Progress, std::int64_t>(&Progress::done, "done"));
//     Event event;
//     done.set(event, 5);   // event.progress.done == 5
//     done.get(event);      // 5
//     auto whole = WritableKeyPath<Event, Event>::identity(); // "\Event.self"
//
// Immutable values; copies share their state and may be used from any
// thread. Reading and writing act on the caller's root value only.

#include "IPCCore/model/key-paths/AnyKeyPath.h"
#include "IPCCore/model/values/DynamicValue.h"

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

namespace IPCCore {

namespace detail {

template<typename Root, typename Value> struct TypedKeyPathStorage final : KeyPathStorage {
    std::function<Value(const Root&)> getter;
    // Present for writable key paths.
    std::function<Value&(Root&)> reference;

    TypedKeyPathStorage(std::vector<KeyPathComponent> components, std::function<Value(const Root&)> getter,
        std::function<Value&(Root&)> reference)
        : KeyPathStorage(typeid(Root), typeid(Value), typeNameForDescription<Root>(),
            static_cast<bool>(reference), std::move(components))
        , getter(std::move(getter))
        , reference(std::move(reference))
    {
    }

    std::optional<DynamicValue> read(const DynamicValue& root) const override
    {
        const Root* typed = root.getIf<Root>();
        if (!typed)
            return std::nullopt;
        return DynamicValue::make<Value>(getter(*typed));
    }
};

} // namespace detail

template<typename Root, typename Value> class KeyPath : public AnyKeyPath {
public:
    // A read-only property named `name`, computed by `getter`.
    KeyPath(std::string name, std::function<Value(const Root&)> getter)
        : AnyKeyPath(std::make_shared<const Storage>(
            std::vector<detail::KeyPathComponent> { { typeid(Root), std::move(name) } }, std::move(getter),
            nullptr))
    {
    }

    Value get(const Root& root) const { return storage().getter(root); }

    template<typename Next> KeyPath<Root, Next> appending(const KeyPath<Value, Next>& next) const
    {
        auto getter = [first = storage().getter, second = next.storage().getter](
                          const Root& root) { return second(first(root)); };
        return KeyPath<Root, Next>(std::make_shared<const typename KeyPath<Root, Next>::Storage>(
            joined(storage().components, next.storage().components), std::move(getter), nullptr));
    }

protected:
    template<typename, typename> friend class KeyPath;
    template<typename, typename> friend class WritableKeyPath;

    using Storage = detail::TypedKeyPathStorage<Root, Value>;

    explicit KeyPath(std::shared_ptr<const Storage> storage)
        : AnyKeyPath(std::move(storage))
    {
    }

    const Storage& storage() const { return static_cast<const Storage&>(*m_storage); }

    static std::vector<detail::KeyPathComponent> joined(
        std::vector<detail::KeyPathComponent> first, const std::vector<detail::KeyPathComponent>& second)
    {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    }
};

template<typename Root, typename Value> class WritableKeyPath : public KeyPath<Root, Value> {
    using Base = KeyPath<Root, Value>;

public:
    // The data member `member`, named `name`.
    WritableKeyPath(Value Root::*member, std::string name)
        : Base(std::make_shared<const typename Base::Storage>(
            std::vector<detail::KeyPathComponent> { { typeid(Root), std::move(name) } },
            [member](const Root& root) { return root.*member; },
            [member](Root& root) -> Value& { return root.*member; }))
    {
    }

    // The whole value ("self").
    static WritableKeyPath identity() requires std::same_as<Root, Value>
    {
        return WritableKeyPath(std::make_shared<const typename Base::Storage>(
            std::vector<detail::KeyPathComponent> {}, [](const Root& root) { return root; },
            [](Root& root) -> Root& { return root; }));
    }

    Value& reference(Root& root) const { return this->storage().reference(root); }
    void set(Root& root, Value value) const { reference(root) = std::move(value); }

    template<typename Next>
    WritableKeyPath<Root, Next> appending(const WritableKeyPath<Value, Next>& next) const
    {
        auto getter = [first = this->storage().getter, second = next.storage().getter](
                          const Root& root) { return second(first(root)); };
        auto reference = [first = this->storage().reference, second = next.storage().reference](
                             Root& root) -> Next& { return second(first(root)); };
        return WritableKeyPath<Root, Next>(
            std::make_shared<const typename WritableKeyPath<Root, Next>::Storage>(
                Base::joined(this->storage().components, next.storage().components), std::move(getter),
                std::move(reference)));
    }

    using Base::appending;

private:
    template<typename, typename> friend class KeyPath;
    template<typename, typename> friend class WritableKeyPath;

    explicit WritableKeyPath(std::shared_ptr<const typename Base::Storage> storage)
        : Base(std::move(storage))
    {
    }
};

} // namespace IPCCore
