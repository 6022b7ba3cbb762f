// SPDX-License-Identifier: MIT
// A hashed map whose iteration follows insertion order, so polling and dispatch are
// deterministic: the oldest requests are waited on and served first.
#pragma once

#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

template <typename Key, typename Value>
class RequestMap {
public:
    using Entry = std::pair<Key, Value>;

    // Inserts, or replaces the value of an existing key in place.
    void insert_or_assign(const Key& key, const Value& value) {
        if (const auto it = m_index.find(key); it != m_index.end()) {
            it->second->second = value;
            return;
        }
        m_entries.emplace_back(key, value);
        m_index.emplace(key, std::prev(m_entries.end()));
    }

    // Removes the key; an absent key is no error.
    bool erase(const Key& key) {
        const auto it = m_index.find(key);
        if (it == m_index.end()) return false;
        m_entries.erase(it->second);
        m_index.erase(it);
        return true;
    }

    const Value* find(const Key& key) const {
        const auto it = m_index.find(key);
        return it == m_index.end() ? nullptr : &it->second->second;
    }
    bool contains(const Key& key) const { return m_index.count(key) != 0; }
    void clear() {
        m_index.clear();
        m_entries.clear();
    }
    bool empty() const { return m_entries.empty(); }
    size_t size() const { return m_entries.size(); }
    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }

    std::vector<Entry> Snapshot() const { return {m_entries.begin(), m_entries.end()}; }

private:
    std::list<Entry> m_entries;
    std::unordered_map<Key, typename std::list<Entry>::iterator> m_index;
};
