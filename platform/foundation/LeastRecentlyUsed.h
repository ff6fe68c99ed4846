#pragma once

// LeastRecentlyUsed: values kept by key within a total cost (a count when
// each costs 1, bytes for images); once an insertion passes the limit, the
// values used longest ago go first. A value costing more than the limit is
// not kept at all.
//
//     LeastRecentlyUsed<QString, QStaticText> lines(64);
//     if (auto* line = lines.find(key))
//         return *line;
//     QStaticText line = layOut(text);
//     lines.insert(key, line);
//
// Not thread-safe: for caches that one thread owns (painting, say).

#include <cstddef>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

namespace platform::foundation {

template<class Key, class Value, class Hash = std::hash<Key>>
class LeastRecentlyUsed {
public:
    explicit LeastRecentlyUsed(std::size_t costLimit)
        : m_costLimit(costLimit)
    {
    }
    LeastRecentlyUsed(const LeastRecentlyUsed&) = delete;
    LeastRecentlyUsed& operator=(const LeastRecentlyUsed&) = delete;

    // The value kept for `key`, now the most recently used; null when none.
    Value* find(const Key& key)
    {
        auto found = m_index.find(key);
        if (found == m_index.end())
            return nullptr;
        m_entries.splice(m_entries.begin(), m_entries, found->second);
        return &found->second->value;
    }

    // Keeps `value` for `key` (which must not be kept yet) as the most
    // recently used, unless it costs more than the limit.
    void insert(Key key, Value value, std::size_t cost = 1)
    {
        if (cost > m_costLimit)
            return;
        m_entries.push_front({ key, std::move(value), cost });
        m_index.emplace(std::move(key), m_entries.begin());
        m_cost += cost;
        while (m_cost > m_costLimit) {
            m_cost -= m_entries.back().cost;
            m_index.erase(m_entries.back().key);
            m_entries.pop_back();
        }
    }

    void clear()
    {
        m_index.clear();
        m_entries.clear();
        m_cost = 0;
    }

    std::size_t count() const { return m_entries.size(); }
    std::size_t cost() const { return m_cost; }

private:
    struct Entry {
        Key key;
        Value value;
        std::size_t cost;
    };

    const std::size_t m_costLimit;
    std::size_t m_cost = 0;
    std::list<Entry> m_entries; // most recently used first
    std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> m_index;
};

} // namespace platform::foundation
