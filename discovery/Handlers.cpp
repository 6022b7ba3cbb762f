// SPDX-License-Identifier: MIT
// The four reply callbacks of the discovery cascade: service types, instances, resolved
// details and addresses. Each keeps what a reply says in the record, then adds the rows that
// show it, and ends with the end-of-batch step.
#include <arpa/inet.h>

#include <cstring>

#include "discovery/DiscoveryEngine.h"
#include "discovery/ReplyFields.h"
#include "discovery/ReplyText.h"
#include "discovery/ServiceTypeName.h"
#include "platform/IpHelper.h"

using discovery::Format;
using discovery::RowRef;
using Kind = discovery::RowRef::Kind;

namespace discovery::reply {

// Asks GetIfEntry for the interface with this index and returns its description bytes as they are;
// none when the call fails.
std::optional<std::string> InterfaceDescription(uint32_t interfaceIndex) {
    MIB_IFROW row{};
    row.dwIndex = interfaceIndex;
    if (GetIfEntry(&row) != NO_ERROR) return std::nullopt;
    // A description that fills the whole field has no terminator: take the field.
    const void* end = std::memchr(row.bDescr, 0, sizeof row.bDescr);
    const size_t length =
        end ? size_t(static_cast<const BYTE*>(end) - row.bDescr) : sizeof row.bDescr;
    return std::string(reinterpret_cast<const char*>(row.bDescr), length);
}

// A null pointer from a reply becomes an empty string.
std::string Bytes(const char* text) {
    return text ? text : "";
}

// An IPv4 address is always taken, its 4 bytes copied from sin_addr; an IPv6 one only when `ipv6`
// is set, with a nonzero scope id naming an interface description; any other family or a null
// pointer gives none.
std::optional<discovery::IpAddress> AddressOf(const sockaddr* address, bool ipv6) {
    if (!address) return std::nullopt;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        discovery::IpAddress shown;
        std::memcpy(shown.bytes.data(), &in->sin_addr, 4);
        return shown;
    }
    if (address->sa_family != AF_INET6 || !ipv6) return std::nullopt;
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    std::array<uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
    const uint32_t scope = in6->sin6_scope_id;
    return discovery::IpAddress::V6(bytes, scope,
                                    scope ? InterfaceDescription(scope) : std::nullopt);
}

}  // namespace discovery::reply

using namespace discovery::reply;

// The row's text is derived from the record, which must already hold `row`; the handle is null
// when the view could not add it.
RequestItem CDiscoveryEngine::AddRow(HTREEITEM parent, HTREEITEM position, const RowRef& row) {
    return {m_view.AddRow(discovery::RowText(*m_record, row), parent, position, m_record, row),
            row};
}

// Kept in the record before the modal alert shows, so the record holds it while poll ticks run
// under the box.
void CDiscoveryEngine::Alert(const QString& text) {
    m_record->alerts.push_back(text);
    m_view.ShowAlert(text);
}

std::optional<RequestItem> CDiscoveryEngine::ParentRow(DNSServiceRef request) {
    if (const RequestItem* item = m_requestItems.find(request)) return *item;
    Alert(QStringLiteral("???"));
    return std::nullopt;
}

// Unchecked indexing: `row` must name a type and instance already in the record.
discovery::Instance& CDiscoveryEngine::InstanceAt(const RowRef& row) {
    return m_record->types[size_t(row.type)].instances[size_t(row.instance)];
}

discovery::Resolved& CDiscoveryEngine::ResolvedAt(const RowRef& row) {
    return InstanceAt(row).resolved[size_t(row.resolved)];
}

// A request that failed to open is never registered, so no tick reads it; the failure stays in the
// record through Alert.
bool CDiscoveryEngine::Adopt(DNSServiceErrorType error, DNSServiceRef request,
                             const RequestItem& item, const QString& failure) {
    if (error != kDNSServiceErr_NoError) {
        Alert(failure);
        return false;
    }
    RegisterRequest(request, item);
    return true;
}

// Only an added type with no error is shown; removals and errors add nothing, and every reply,
// these too, goes through RetireRequest with its flags.
void CDiscoveryEngine::BrowseTypesCallback(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t,
                                           DNSServiceErrorType errorCode, const char* serviceName,
                                           const char* regtype, const char*, void* context) {
    auto* self = static_cast<CDiscoveryEngine*>(context);
    if ((flags & kDNSServiceFlagsAdd) && errorCode == kDNSServiceErr_NoError)
        self->AddServiceType(discovery::DeriveTypeName(serviceName, regtype), false);
    self->RetireRequest(sdRef, flags);
}

void CDiscoveryEngine::AddServiceType(const std::string& typeName, bool asked) {
    // Marked seen before the browse opens, so a failed browse is never retried.
    if (!m_seenTypes.insert(typeName).second) return;

    // The type's index is taken before the push: with 3 types recorded it is 3.
    const RowRef row{Kind::Type, int(m_record->types.size())};
    m_record->types.push_back({.name = typeName, .asked = asked});
    const RequestItem root = AddRow(TVI_ROOT, TVI_SORT, row);
    const QString typeText = discovery::RowText(*m_record, row);

    DNSServiceRef browse = nullptr;
    // Share points `browse` at the shared connection while watching and gives the flag to pass.
    const DNSServiceFlags share = Share(browse);
    const DNSServiceErrorType error = DNSServiceBrowse(&browse, share, kDNSServiceInterfaceIndexAny,
                                                       discovery::BrowseRegtype(typeName).c_str(),
                                                       "", BrowseInstancesCallback, this);
    // The step goes on the status line whether or not the browse opened.
    Progress(Format("Browsing for instances of %s", {typeText}));
    m_record->types[size_t(row.type)].browseFailed = error != kDNSServiceErr_NoError;
    Adopt(error, browse, root, Format("Error trying to browse service type: %s", {typeText}));
}

void CDiscoveryEngine::BrowseInstancesCallback(DNSServiceRef sdRef, DNSServiceFlags flags,
                                               uint32_t interfaceIndex,
                                               DNSServiceErrorType errorCode,
                                               const char* serviceName, const char* regtype,
                                               const char* replyDomain, void* context) {
    auto* self = static_cast<CDiscoveryEngine*>(context);
    // While watching, an error-free reply after the first batch is news for LaterInstance and
    // returns before RetireRequest; an error falls through to retiring.
    if (errorCode == kDNSServiceErr_NoError && self->Later(sdRef))
        return self->LaterInstance(sdRef, flags, interfaceIndex, serviceName, regtype, replyDomain);
    // In the first batch only additions are recorded; a removal just reaches RetireRequest.
    if ((flags & kDNSServiceFlagsAdd) && errorCode == kDNSServiceErr_NoError)
        self->AddInstance(sdRef, interfaceIndex, serviceName, regtype, replyDomain);
    self->RetireRequest(sdRef, flags);
}

void CDiscoveryEngine::AddInstance(DNSServiceRef request, uint32_t interfaceIndex,
                                   const char* serviceName, const char* type, const char* domain) {
    // With no parent row nothing is recorded and no resolve opens.
    const std::optional<RequestItem> typeRow = ParentRow(request);
    if (!typeRow) return;
    auto& instances = m_record->types[size_t(typeRow->row.type)].instances;
    discovery::Instance came{.name = Bytes(serviceName),
                             .type = Bytes(type),
                             .domain = Bytes(domain),
                             .interfaceIndex = interfaceIndex,
                             .interfaceName = InterfaceDescription(interfaceIndex)};
    // The place of a service forgotten while watched, else a new one.
    RowRef row{Kind::Instance, typeRow->row.type, int(instances.size())};
    // The most recently forgotten place of this type is reused and overwritten; otherwise the
    // instance is appended at the end.
    if (auto places = m_forgottenPlaces.find(row.type);
        places != m_forgottenPlaces.end() && !places->second.empty()) {
        row.instance = places->second.back();
        places->second.pop_back();
        instances[size_t(row.instance)] = std::move(came);
    } else {
        instances.push_back(std::move(came));
    }
    const RequestItem instanceItem = AddRow(typeRow->item, TVI_SORT, row);
    const std::pair service(row.type, row.instance);
    // Only while watching: the first-seen time is now, unless the sweep before this one already
    // saw the same service, whose seen times are then copied whole.
    if (m_connection) {
        discovery::Instance& added = InstanceAt(row);
        added.seen.first = QDateTime::currentDateTimeUtc();
        // Swept anew, a service that was there keeps when it was first seen and last changed.
        const auto& type = m_record->types[size_t(row.type)];
        if (const auto was = m_watchedBefore ? m_watchedBefore->Find(discovery::KeyOf(type, added))
                                             : std::nullopt) {
            const auto& before = m_watchedBefore->Before().types[size_t(was->first)];
            if (const auto& seen = before.instances[size_t(was->second)].seen; seen.first)
                added.seen = seen;
        }
        // The instance's row is kept so later replies and its going can find it.
        m_instanceItems[service] = instanceItem.item;
        // What comes after "Done browsing" is news once it is resolved and looked up.
        if (m_record->done) m_pendingNew.insert(service);
    }
    // Every instance added gets a resolve, watched or not.
    OpenResolve(service, instanceItem.item);
}

void CDiscoveryEngine::OpenResolve(std::pair<int, int> service, HTREEITEM item) {
    const RowRef row{Kind::Instance, service.first, service.second};
    const discovery::Instance& instance = InstanceAt(row);
    DNSServiceRef resolve = nullptr;
    const DNSServiceFlags share = Share(resolve);
    const DNSServiceErrorType error =
        DNSServiceResolve(&resolve, share, instance.interfaceIndex, instance.name.c_str(),
                          instance.type.c_str(), instance.domain.c_str(), ResolveCallback, this);
    const QString nameText = discovery::RowText(*m_record, row);
    Progress(
        Format("Resolving instance of %s %s", {nameText, Widen(CP_UTF8, instance.type.c_str())}));
    // Open or Failed is recorded before Adopt, so the record says which even when the alert
    // follows.
    InstanceAt(row).resolve = error == kDNSServiceErr_NoError ? discovery::ResolveState::Open
                                                              : discovery::ResolveState::Failed;
    Adopt(error, resolve, {item, row},
          Format("Error trying to browse service instance: %s", {nameText}));
}

void CDiscoveryEngine::ResolveCallback(DNSServiceRef sdRef, DNSServiceFlags flags,
                                       uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                       const char*, const char* hosttarget, uint16_t port,
                                       uint16_t txtLen, const unsigned char* txtRecord,
                                       void* context) {
    auto* self = static_cast<CDiscoveryEngine*>(context);
    // Same split as for instances: later error-free replies go to LaterResolve without retiring
    // the request.
    if (errorCode == kDNSServiceErr_NoError && self->Later(sdRef))
        return self->LaterResolve(sdRef, interfaceIndex, hosttarget, port, txtLen, txtRecord);
    // An error adds nothing, but the request is still retired.
    if (errorCode == kDNSServiceErr_NoError)
        self->AddResolvedDetails(sdRef, interfaceIndex, hosttarget, port, txtLen, txtRecord);
    self->RetireRequest(sdRef, flags);
}

void CDiscoveryEngine::AddResolvedDetails(DNSServiceRef request, uint32_t interfaceIndex,
                                          const char* hostTarget, uint16_t port, uint16_t txtLength,
                                          const unsigned char* txtRecord) {
    const std::optional<RequestItem> instance = ParentRow(request);
    if (!instance) return;
    auto& resolvedList = InstanceAt(instance->row).resolved;
    // The port arrives in network byte order; ntohs turns it into the number shown, such as 8080.
    discovery::Resolved details{.host = Bytes(hostTarget),
                                .port = ntohs(port),
                                .interfaceIndex = interfaceIndex,
                                .interfaceName = InterfaceDescription(interfaceIndex)};
    for (const std::string_view entry : discovery::TxtRecordEntries(txtRecord, txtLength))
        details.txt.emplace_back(entry);
    // Read before the move, since `details` is empty afterwards.
    const bool interfaceKnown = details.interfaceName.has_value();
    resolvedList.push_back(std::move(details));
    // The answer just pushed is the last in the list: a first answer gets index 0.
    const RowRef answer{Kind::HostName, instance->row.type, instance->row.instance,
                        int(resolvedList.size()) - 1};
    // The host name, its lookup, then the port, interface and TXT entries.
    const std::vector<RowRef> rows = discovery::AnswerRows(*m_record, answer);
    // The first row is the host name's; it is added before the lookup opens so the lookup's rows
    // have a parent.
    const RequestItem hostItem = AddRow(instance->item, TVI_LAST, rows.front());

    // Without an interface description no lookup opens, since OpenLookup reads that description
    // for its progress text.
    if (interfaceKnown) OpenLookup(answer, hostItem.item);

    // The port, interface and TXT rows follow the host row in order, each placed last under the
    // instance.
    for (size_t i = 1; i < rows.size(); ++i) AddRow(instance->item, TVI_LAST, rows[i]);
}

DNSServiceProtocol CDiscoveryEngine::LookupFamilies() const {
    // The families come from the sweep's record, so every lookup of one sweep asks the same.
    return m_record->families.ipv6 ? kDNSServiceProtocol_IPv4 | kDNSServiceProtocol_IPv6
                                   : DNSServiceProtocol(kDNSServiceProtocol_IPv4);
}

void CDiscoveryEngine::OpenLookup(const RowRef& answer, HTREEITEM hostItem) {
    DNSServiceRef lookup = nullptr;
    const DNSServiceFlags share = Share(lookup);
    const DNSServiceProtocol families = LookupFamilies();
    const discovery::Resolved& asked = ResolvedAt(answer);
    const DNSServiceErrorType error =
        DNSServiceGetAddrInfo(&lookup, kDNSServiceFlagsTimeout | share, asked.interfaceIndex,
                              families, asked.host.c_str(), GetAddrInfoCallback, this);
    // Looked up again after the call rather than reusing `asked`.
    discovery::Resolved& shown = ResolvedAt(answer);
    shown.lookup = error == kDNSServiceErr_NoError ? discovery::LookupState::Open
                                                   : discovery::LookupState::Failed;
    const QString hostText = Widen(CP_UTF8, shown.host.c_str());
    const QString interfaceText =
        Widen(CP_THREAD_ACP, shown.interfaceName->data(), int(shown.interfaceName->size()));
    // The progress text is shown only for a lookup that opened; a failure shows its alert instead.
    if (Adopt(error, lookup, {hostItem, answer},
              Format("Error looking up address info for %s", {hostText})))
        Progress(Format("Looking up %s on %s", {hostText, interfaceText}));
}

void CDiscoveryEngine::GetAddrInfoCallback(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t,
                                           DNSServiceErrorType errorCode, const char*,
                                           const sockaddr* address, uint32_t, void* context) {
    auto* self = static_cast<CDiscoveryEngine*>(context);
    // Same split again: later error-free replies go to LaterAddress; other replies add and then
    // retire.
    if (errorCode == kDNSServiceErr_NoError && self->Later(sdRef))
        return self->LaterAddress(sdRef, flags, address);
    if (errorCode == kDNSServiceErr_NoError) self->AddAddress(sdRef, address);
    self->RetireRequest(sdRef, flags);
}

void CDiscoveryEngine::AddAddress(DNSServiceRef request, const sockaddr* address) {
    const std::optional<RequestItem> host = ParentRow(request);
    if (!host) return;
    // Only an address of a family asked for can be shown; anything else has nothing to read as
    // one.
    const std::optional<discovery::IpAddress> shown = AddressOf(address, m_record->families.ipv6);
    // An address that cannot be read adds neither a record entry nor a row.
    if (!shown) return;
    auto& addresses = ResolvedAt(host->row).addresses;
    // The index is taken before the push: a host with 2 addresses gives the new one index 2.
    const RowRef row{Kind::Address, host->row.type, host->row.instance, host->row.resolved,
                     int(addresses.size())};
    addresses.push_back(*shown);
    // Without IPv6 every address goes last, in the order it came.
    if (!m_record->families.ipv6) {
        AddRow(host->item, TVI_LAST, row);
    } else if (shown->family == discovery::Family::IPv6) {
        AddRow(host->item, TVI_LAST, row);
    } else {
        // The IPv4 addresses come first, in the order they came.
        HTREEITEM& last = m_lastIpv4Rows[host->item];
        // A null handle from the view leaves the next IPv4 row to go first again.
        last = AddRow(host->item, last ? last : TVI_FIRST, row).item;
    }
}
