// SPDX-License-Identifier: MIT
#include "dnssd/avahi/EarlyRequests.h"

#include <algorithm>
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
    return [this](const Request& parent, Query next) { return Start(parent, std::move(next)); };
}

std::optional<QueryKey> EarlyRequests::Start(const Request& parent, Query query) {
    if (query.kind == RequestKind::Addresses) query.families = m_lookupFamilies;
    if (!AvahiTakes(query)) return std::nullopt;
    std::shared_ptr<Request> request;
    QueryKey key = query;
    {
        std::lock_guard lock(m_mutex);
        if (!AdmitsLocked(parent, key)) return std::nullopt;
        request = Request::CreateEarly(std::move(query), parent.Watched());
        if (!request) return std::nullopt;
        request->SetFollowUp(Starter());
        Started& started = m_startedBy[&parent];
        if (key.kind == RequestKind::Services) ++started.browses;
        started.keys.push_back(key);
        m_waiting.emplace(key, Entry{request, &parent});
    }
    m_source.Start(std::move(request));
    return key;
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

void EarlyRequests::ForgetLocked(const QueryKey& key, const Entry& entry) {
    if (!entry.parent->Watched()) return;
    const auto started = m_startedBy.find(entry.parent);
    if (started == m_startedBy.end()) return;
    auto& keys = started->second.keys;
    if (const auto it = std::find(keys.begin(), keys.end(), key); it != keys.end()) keys.erase(it);
    if (key.kind == RequestKind::Services && started->second.browses > 0) --started->second.browses;
}

std::shared_ptr<Request> EarlyRequests::TakeLocked(const Query& query, const Request* delivering,
                                                   bool watched) {
    const auto [first, last] = m_waiting.equal_range(static_cast<const QueryKey&>(query));
    auto taken = last;
    for (auto it = first; it != last; ++it) {
        if (it->second.request->Watched() != watched) continue;
        if (it->second.parent == delivering) {
            taken = it;
            break;
        }
        if (taken == last || (it->second.request->Ended() && !taken->second.request->Ended()))
            taken = it;
    }
    if (taken == last) return nullptr;
    auto request = std::move(taken->second.request);
    ForgetLocked(taken->first, taken->second);
    m_waiting.erase(taken);
    return request;
}

std::shared_ptr<Request> EarlyRequests::Adopt(const Query& query, const Request* delivering,
                                              ReplyCallback callback, void* context,
                                              std::string askedHost,
                                              std::shared_ptr<Connection> connection) {
    std::shared_ptr<Request> request;
    {
        std::lock_guard lock(m_mutex);
        request = TakeLocked(query, delivering, connection != nullptr);
    }
    if (!request) return nullptr;
    // A resolve started long before it was asked for may have given up while the network was
    // busiest (a large network's first seconds); asked now, it may well succeed. A lookup's
    // timeout, by contrast, is taken as its answer: the host has no address of the families
    // asked for, or answered only after the lookup's window. A lookup asked anew might catch such a
    // late answer, but would hold the sweep a whole window more for every host that has none.
    const bool retry = query.kind == RequestKind::Resolve && request->Failed();
    if (retry || !request->Adopt(callback, context, std::move(askedHost), query.deadline,
                                 std::move(connection))) {
        // What it started goes with it.
        DropStartedBy(*request);
        request->Close();
        m_source.Stop(std::move(request));
        return nullptr;
    }
    m_source.Adopted(request);
    return request;
}

void EarlyRequests::TakeTreeLocked(const Request& root, const QueryKey* rootKey,
                                   std::vector<std::shared_ptr<Request>>& dropped) {
    std::vector<const Request*> parents = {&root};
    while (!parents.empty()) {
        const Request* parent = parents.back();
        parents.pop_back();
        const auto started = m_startedBy.find(parent);
        if (started == m_startedBy.end()) continue;
        // The root gives up only what it started under `rootKey`, if one is given; what that
        // started gives up everything.
        const bool some = parent == &root && rootKey;
        const std::vector<QueryKey> keys =
            some ? std::vector<QueryKey>{*rootKey} : std::move(started->second.keys);
        for (const QueryKey& key : keys) {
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
                if (some) ForgetLocked(it->first, it->second);
                it = m_waiting.erase(it);
            }
        }
        if (!some) m_startedBy.erase(started);
    }
}

void EarlyRequests::DropStartedBy(const Request& root) {
    std::vector<std::shared_ptr<Request>> dropped;
    {
        std::lock_guard lock(m_mutex);
        TakeTreeLocked(root, nullptr, dropped);
    }
    for (auto& request : dropped) {
        request->Close();
        m_source.Stop(std::move(request));
    }
}

void EarlyRequests::DropUnadopted(const Request& parent, const QueryKey& key) {
    std::vector<std::shared_ptr<Request>> dropped;
    {
        std::lock_guard lock(m_mutex);
        TakeTreeLocked(parent, &key, dropped);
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
