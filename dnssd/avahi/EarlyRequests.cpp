// SPDX-License-Identifier: MIT
#include "dnssd/avahi/EarlyRequests.h"

#include <functional>
#include <utility>

namespace dnssd::avahi {

size_t QueryKeyHash::operator()(const QueryKey& key) const {
    size_t hash =
        std::hash<int>()(static_cast<int>(key.kind)) * 31 + std::hash<int>()(key.interface);
    for (const std::string* part : {&key.name, &key.type, &key.domain, &key.host})
        hash = hash * 31 + std::hash<std::string>()(*part);
    return hash * 31 + key.families;
}

Request::FollowUp EarlyRequests::Starter() {
    return [this](const Request& parent, Query next) { Start(parent, std::move(next)); };
}

void EarlyRequests::Start(const Request& parent, Query query) {
    if (query.kind == RequestKind::Addresses) query.families = m_lookupFamilies;
    if (!AvahiTakes(query)) return;
    std::shared_ptr<Request> request;
    {
        std::lock_guard lock(m_mutex);
        QueryKey key = query;
        if (!AdmitsLocked(parent, key)) return;
        request = Request::CreateEarly(std::move(query));
        if (!request) return;
        request->SetFollowUp(Starter());
        Started& started = m_startedBy[&parent];
        if (key.kind == RequestKind::Services) ++started.browses;
        started.keys.push_back(key);
        m_waiting.emplace(std::move(key), Entry{request, &parent});
    }
    m_source.Start(std::move(request));
}

bool EarlyRequests::AdmitsLocked(const Request& parent, const QueryKey& key) const {
    // Read without the parent's lock: a parent is retired or closed before what it started is
    // dropped, under m_mutex, so either this sees the flag or the dropping sees this request.
    if (parent.Retired() || parent.Closed() || m_waiting.size() >= kMaxWaiting) return false;
    if (const auto started = m_startedBy.find(&parent); started != m_startedBy.end()) {
        if (key.kind == RequestKind::Services && started->second.browses >= kMaxBrowsesPerParent)
            return false;
    }
    const auto [first, last] = m_waiting.equal_range(key);
    for (auto it = first; it != last; ++it)
        if (it->second.parent == &parent) return false;
    return true;
}

std::shared_ptr<Request> EarlyRequests::TakeLocked(const Query& query, const Request* delivering) {
    const auto [first, last] = m_waiting.equal_range(static_cast<const QueryKey&>(query));
    if (first == last) return nullptr;
    auto taken = first;
    for (auto it = first; it != last; ++it) {
        if (it->second.parent == delivering) {
            taken = it;
            break;
        }
        if (it->second.request->Ended() && !taken->second.request->Ended()) taken = it;
    }
    auto request = std::move(taken->second.request);
    m_waiting.erase(taken);
    return request;
}

std::shared_ptr<Request> EarlyRequests::Adopt(const Query& query, const Request* delivering,
                                              ReplyCallback callback, void* context,
                                              std::string askedHost) {
    std::shared_ptr<Request> request;
    {
        std::lock_guard lock(m_mutex);
        request = TakeLocked(query, delivering);
    }
    if (!request) return nullptr;
    // A resolve started long before it was asked for may have given up while the network was
    // busiest (a large network's first seconds); asked now, it may well succeed. A lookup's
    // timeout, by contrast, is taken as its answer: the host has no address of the families
    // asked for, or answered only after the lookup's window. A lookup asked anew might catch such a
    // late answer, but would hold the sweep a whole window more for every host that has none.
    if (query.kind == RequestKind::Resolve && request->Failed()) {
        request->Close();
        m_source.Stop(std::move(request));
        return nullptr;
    }
    request->Adopt(callback, context, std::move(askedHost), query.deadline);
    m_source.Adopted(request);
    return request;
}

void EarlyRequests::DropStartedBy(const Request& root) {
    std::vector<std::shared_ptr<Request>> dropped;
    {
        std::lock_guard lock(m_mutex);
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
    }
    for (auto& request : dropped) {
        request->Close();
        m_source.Stop(std::move(request));
    }
}

void EarlyRequests::CloseAll() {
    std::vector<std::shared_ptr<Request>> all;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [key, entry] : m_waiting) all.push_back(std::move(entry.request));
        m_waiting.clear();
        m_startedBy.clear();
    }
    for (auto& request : all) request->Close();
}

size_t EarlyRequests::Waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting.size();
}

}  // namespace dnssd::avahi
