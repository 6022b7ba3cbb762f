// SPDX-License-Identifier: MIT
// Ownership of what Avahi makes: one handle per live object (a browser, a resolver, a record
// browser), which frees it when destroyed.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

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
    // Null unless every one was made; one object stands for itself.
    static std::unique_ptr<AvahiObject> Of(std::vector<std::unique_ptr<AvahiObject>> objects) {
        if (objects.empty() ||
            std::any_of(objects.begin(), objects.end(), [](const auto& o) { return !o; }))
            return nullptr;
        if (objects.size() == 1) return std::move(objects.front());
        auto group = std::make_unique<AvahiObjectGroup>();
        group->m_objects = std::move(objects);
        return group;
    }

private:
    std::vector<std::unique_ptr<AvahiObject>> m_objects;
};

// The handle of an object Avahi made, freed with `Free`; null when Avahi refused.
template <auto Free, typename T>
std::unique_ptr<AvahiObject> Own(T* object) {
    if (!object) return nullptr;
    return std::make_unique<OwnedAvahiObject<T, Free>>(object);
}

}  // namespace dnssd::avahi
