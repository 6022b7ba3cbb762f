// SPDX-License-Identifier: MIT
// Where a request's Avahi objects come from: avahi-daemon through the client library
// (ClientObjects), or Avahi's mDNS stack inside the program (BuiltInObjects). The worker asks
// its maker for one object per request, on Avahi's thread, and owns it through a handle that
// frees it; the maker's callbacks hand the objects' events to the worker's event functions.
#pragma once

#include <avahi-common/watch.h>

#include <functional>
#include <memory>
#include <string>

#include "dnssd/DnsSd.h"
#include "dnssd/avahi/Request.h"

namespace dnssd::avahi {

// One live Avahi object (a browser, a resolver, a record browser); destroying it frees it.
class AvahiObject {
public:
    virtual ~AvahiObject() = default;
};

template <typename T, auto Free>
class OwnedAvahiObject final : public AvahiObject {
public:
    explicit OwnedAvahiObject(T* object) : m_object(object) {}
    ~OwnedAvahiObject() override { Free(m_object); }
    OwnedAvahiObject(const OwnedAvahiObject&) = delete;
    OwnedAvahiObject& operator=(const OwnedAvahiObject&) = delete;

private:
    T* m_object;
};

// Objects that live and go together.
class AvahiObjectGroup final : public AvahiObject {
public:
    // Null unless every one was made.
    static std::unique_ptr<AvahiObject> Of(std::unique_ptr<AvahiObject> first,
                                           std::unique_ptr<AvahiObject> second) {
        if (!first || !second) return nullptr;
        auto group = std::make_unique<AvahiObjectGroup>();
        group->m_objects[0] = std::move(first);
        group->m_objects[1] = std::move(second);
        return group;
    }

private:
    std::unique_ptr<AvahiObject> m_objects[2];
};

// The handle of an object Avahi made, freed with `Free`; null when Avahi refused.
template <auto Free, typename T>
std::unique_ptr<AvahiObject> Own(T* object) {
    if (!object) return nullptr;
    return std::make_unique<OwnedAvahiObject<T, Free>>(object);
}

class ObjectMaker {
public:
    // Told, on Avahi's thread, that the service is gone for good.
    using Failed = std::function<void(DNSServiceErrorType error)>;

    virtual ~ObjectMaker() = default;

    virtual const char* Name() const = 0;
    // The domain that an empty domain stands for, as Avahi names it ("local").
    virtual std::string DefaultDomain() const = 0;
    // Avahi's thread. The object that answers `query`, its events going to the worker's event
    // functions with `job` as their first argument; null when Avahi refused, and LastError then
    // says why.
    virtual std::unique_ptr<AvahiObject> Make(const Query& query, void* job) = 0;
    // Avahi's thread. For an address lookup: browsers of its host's other records that tell
    // whether it has an IPv4 address at all (AAAA and NSEC), kProbeObjects of them, their
    // events going to WorkerSource::HostRecordEvent; null when Avahi refused.
    static constexpr size_t kProbeObjects = 2;
    virtual std::unique_ptr<AvahiObject> MakeHostProbe(const Query& query, void* job) = 0;
    virtual DNSServiceErrorType LastError() = 0;
    // Avahi's thread, once the service failed and no object lives any more: whatever the objects
    // hung on may go as well.
    virtual void AfterFailure() {}
};

// Makes the maker, on the caller's thread, with the poll its objects will run on; null when its
// service cannot be had.
using MakeObjects =
    std::function<std::unique_ptr<ObjectMaker>(const AvahiPoll* poll, ObjectMaker::Failed failed)>;

}  // namespace dnssd::avahi
