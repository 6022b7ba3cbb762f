// SPDX-License-Identifier: MIT
// Service types from the network, from Avahi's type event to the type name the engine browses.
// Input: a selector byte (bit 0: no service name, bit 1: no type, bit 2: the event comes over
// IPv6), then two fields: the reply's service name and type for the derivation, the same bytes
// as Avahi's type and domain for the enumeration.
#include <avahi-common/address.h>
#include <avahi-common/domain.h>

#include <string>
#include <vector>

#include "discovery/ReplyText.h"
#include "dnssd/avahi/DomainNames.h"
#include "dnssd/avahi/Request.h"
#include "fuzz/FuzzSupport.h"

namespace {

using fuzz::Shown;

// The two-cuts rule, counted from the front: the type keeps everything before its
// second-to-last dot (before its only dot if it has one; all of it if it has none).
std::string TwoCutsRule(const std::string& name, const std::string& type) {
    std::vector<size_t> dots;
    for (size_t i = 0; i < type.size(); ++i) {
        if (type[i] == '.') dots.push_back(i);
    }
    size_t keep = type.size();
    if (dots.size() == 1) keep = dots[0];
    if (dots.size() >= 2) keep = dots[dots.size() - 2];
    return name + "." + type.substr(0, keep);
}

void CheckDerivation(const char* name, const char* type) {
    const std::string derived = discovery::DeriveTypeName(name, type);
    const std::string expected = TwoCutsRule(name ? name : "", type ? type : "");
    FUZZ_CHECK(derived == expected, "name \"" + Shown(name ? name : "(null)") + "\" type \"" +
                                        Shown(type ? type : "(null)") + "\" gave \"" +
                                        Shown(derived) + "\", not \"" + Shown(expected) + "\"");
}

struct Answer {
    DNSServiceFlags flags;
    uint32_t interfaceIndex;
    DNSServiceErrorType error;
    std::string name, regtype, domain;
};

void Collect(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
             DNSServiceErrorType error, const char* name, const char* regtype, const char* domain,
             void* context) {
    static_cast<std::vector<Answer>*>(context)->push_back(
        {flags, interfaceIndex, error, name, regtype, domain});
}

// The engine enumerates types in the default domain and browses each type name it derives
// there: every type it is told of must derive back to the type Avahi saw.
void CheckEnumeration(const std::string& type, const std::string& domain, bool overIpv6) {
    std::vector<Answer> answers;
    dnssd::avahi::Query types;
    types.kind = dnssd::avahi::RequestKind::ServiceTypes;
    auto request = dnssd::avahi::Request::Create(types, DNSServiceBrowseReply{Collect}, &answers);
    if (!request) return;
    // As the backend tells it.
    request->SetEnumeratedDomain("local");
    const AvahiIfIndex interface = 2;
    request->OnServiceType(interface, overIpv6 ? AVAHI_PROTO_INET6 : AVAHI_PROTO_INET, true,
                           type.c_str(), domain.c_str());
    request->OnAllForNow();
    request->Deliver();
    request->Close();

    const std::string event = "type event (\"" + Shown(type) + "\", \"" + Shown(domain) + "\")";
    FUZZ_CHECK(answers.size() <= 1, event + " answered more than once");
    if (answers.empty()) return;
    const Answer& a = answers.front();
    const std::string answer = event + " answered (\"" + Shown(a.name) + "\", \"" +
                               Shown(a.regtype) + "\", \"" + Shown(a.domain) + "\")";
    FUZZ_CHECK(a.flags == kDNSServiceFlagsAdd && a.error == kDNSServiceErr_NoError &&
                   a.interfaceIndex == uint32_t(interface),
               answer + " with the wrong flags, error or interface");
    // Only types Avahi itself can report, of an application and a protocol at least; the
    // engine's type goes back to Avahi through the backend's conversion, and must name the same
    // labels.
    const auto labels = dnssd::avahi::AvahiLabels(type);
    if (!avahi_is_valid_service_type_generic(type.c_str()) || !labels || labels->size() < 2) return;
    const std::string derived = discovery::DeriveTypeName(a.name.c_str(), a.regtype.c_str());
    const auto asked = dnssd::avahi::AvahiName(derived);
    FUZZ_CHECK(asked && dnssd::avahi::AvahiLabels(*asked) == labels,
               answer + ": the engine would browse \"" + Shown(derived) + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto input = fuzz::Split(data, size, 2);
    // C strings: each ends at its first zero byte, as the callback hands them over.
    const std::string first(input[0]);
    const std::string second(input[1].substr(0, input[1].find('\0')));

    CheckDerivation(input.selector & 1 ? nullptr : first.c_str(),
                    input.selector & 2 ? nullptr : second.c_str());
    CheckEnumeration(first, second, input.selector & 4);
    return 0;
}
