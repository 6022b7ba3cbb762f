// SPDX-License-Identifier: MIT
#include "dnssd/avahi/EarlyRequests.h"

#include <functional>

namespace dnssd::avahi {

size_t QueryKeyHash::operator()(const QueryKey& key) const {
    size_t hash =
        std::hash<int>()(static_cast<int>(key.kind)) * 31 + std::hash<int>()(key.interface);
    for (const std::string* part : {&key.name, &key.type, &key.domain, &key.host})
        hash = hash * 31 + std::hash<std::string>()(*part);
    return hash;
}

bool EarlyRequests::Admits(const Request& parent, const QueryKey& key) const {
    if (parent.HandedOver() || parent.Closed() || m_waiting.size() >= kMaxWaiting) return false;
    if (const auto started = m_startedBy.find(&parent); started != m_startedBy.end()) {
        if (key.kind == RequestKind::Services && started->second.browses >= kMaxBrowsesPerParent)
            return false;
    }
    const auto [first, last] = m_waiting.equal_range(key);
    for (auto it = first; it != last; ++it)
        if (it->second.parent == &parent) return false;
    return true;
}

void EarlyRequests::Add(const Request& parent, QueryKey key, std::shared_ptr<Request> request) {
    Started& started = m_startedBy[&parent];
    if (key.kind == RequestKind::Services) ++started.browses;
    started.keys.push_back(key);
    m_waiting.emplace(std::move(key), Entry{std::move(request), &parent});
}

std::shared_ptr<Request> EarlyRequests::Take(const Query& query, const Request* delivering) {
    const auto [first, last] = m_waiting.equal_range(static_cast<const QueryKey&>(query));
    if (first == last) return nullptr;
    auto taken = first;
    for (auto it = first; it != last; ++it) {
        if (it->second.parent == delivering) {
            taken = it;
            break;
        }
        if (it->second.request->Complete() && !taken->second.request->Complete()) taken = it;
    }
    auto request = std::move(taken->second.request);
    m_waiting.erase(taken);
    return request;
}

std::vector<std::shared_ptr<Request>> EarlyRequests::DropStartedBy(const Request& root) {
    std::vector<std::shared_ptr<Request>> dropped;
    std::vector<const Request*> parents = {&root};
    while (!parents.empty()) {
        const Request* parent = parents.back();
        parents.pop_back();
        const auto started = m_startedBy.find(parent);
        if (started == m_startedBy.end()) continue;
        for (const QueryKey& key : started->second.keys) {
            auto [it, last] = m_waiting.equal_range(key);
            while (it != last) {
                if (it->second.parent != parent) {
                    ++it;
                    continue;
                }
                // An answer it is taking now would start requests nobody drops any more.
                it->second.request->StopTakingEvents();
                parents.push_back(it->second.request.get());
                dropped.push_back(std::move(it->second.request));
                it = m_waiting.erase(it);
            }
        }
        m_startedBy.erase(started);
    }
    return dropped;
}

std::vector<std::shared_ptr<Request>> EarlyRequests::TakeAll() {
    std::vector<std::shared_ptr<Request>> all;
    for (auto& [key, entry] : m_waiting) all.push_back(std::move(entry.request));
    m_waiting.clear();
    m_startedBy.clear();
    return all;
}

}  // namespace dnssd::avahi
