// SPDX-License-Identifier: MIT
// The four reply callbacks of the discovery cascade: service types, instances, resolved
// details and addresses. Each ends with the end-of-batch step.
#include <arpa/inet.h>

#include <cstring>

#include "discovery/ReplyText.h"
#include "platform/IpHelper.h"
#include "platform/Winsock.h"
#include "ui/DromletDlg.h"

using discovery::Format;

namespace {
HTREEITEM AddNode(CTreeCtrl& tree, const QString& text, HTREEITEM parent, HTREEITEM position) {
    return tree.InsertItem(TVIF_TEXT, text, 0, 0, 0, 0, 0, parent, position);
}
}  // namespace

void CDromletDlg::BrowseTypesCallback(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t,
                                      DNSServiceErrorType errorCode, const char* serviceName,
                                      const char* regtype, const char*, void* context) {
    auto* self = static_cast<CDromletDlg*>(context);
    if ((flags & kDNSServiceFlagsAdd) && errorCode == kDNSServiceErr_NoError)
        self->AddServiceType(serviceName, regtype);
    self->RetireRequest(sdRef, flags);
}

void CDromletDlg::AddServiceType(const char* serviceName, const char* type) {
    const std::string typeName = discovery::DeriveTypeName(serviceName, type);
    // Marked seen before the browse opens, so a failed browse is never retried.
    if (!m_seenTypes.insert(typeName).second) return;

    const QString typeText = Widen(CP_THREAD_ACP, typeName.data(), int(typeName.size()));
    const HTREEITEM root = AddNode(m_tree, typeText, TVI_ROOT, TVI_SORT);

    DNSServiceRef browse = nullptr;
    const DNSServiceErrorType error =
        DNSServiceBrowse(&browse, 0, kDNSServiceInterfaceIndexAny, typeName.c_str(), "",
                         BrowseInstancesCallback, this);
    m_status.SetWindowText(Format("Browsing for instances of %s", {typeText}));
    if (error != kDNSServiceErr_NoError) {
        AfxMessageBox(Format("Error trying to browse service type: %s", {typeText}), MB_OK);
    } else {
        RegisterRequest(browse, root);
    }
}

void CDromletDlg::BrowseInstancesCallback(DNSServiceRef sdRef, DNSServiceFlags flags,
                                          uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                          const char* serviceName, const char* regtype,
                                          const char* replyDomain, void* context) {
    auto* self = static_cast<CDromletDlg*>(context);
    if ((flags & kDNSServiceFlagsAdd) && errorCode == kDNSServiceErr_NoError)
        self->AddInstance(sdRef, interfaceIndex, serviceName, regtype, replyDomain);
    self->RetireRequest(sdRef, flags);
}

void CDromletDlg::AddInstance(DNSServiceRef request, uint32_t interfaceIndex,
                              const char* serviceName, const char* type, const char* domain) {
    const HTREEITEM typeItem = FindRequestItem(request);
    if (!typeItem) {
        AfxMessageBox(QStringLiteral("???"), MB_OK);
        return;
    }
    const QString nameText = Widen(CP_UTF8, serviceName);
    const HTREEITEM instanceItem = AddNode(m_tree, nameText, typeItem, TVI_SORT);

    DNSServiceRef resolve = nullptr;
    const DNSServiceErrorType error = DNSServiceResolve(&resolve, 0, interfaceIndex, serviceName,
                                                        type, domain, ResolveCallback, this);
    m_status.SetWindowText(Format("Resolving instance of %s %s", {nameText, Widen(CP_UTF8, type)}));
    if (error != kDNSServiceErr_NoError) {
        AfxMessageBox(Format("Error trying to browse service instance: %s", {nameText}), MB_OK);
    } else {
        RegisterRequest(resolve, instanceItem);
    }
}

void CDromletDlg::ResolveCallback(DNSServiceRef sdRef, DNSServiceFlags flags,
                                  uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                  const char*, const char* hosttarget, uint16_t port,
                                  uint16_t txtLen, const unsigned char* txtRecord, void* context) {
    auto* self = static_cast<CDromletDlg*>(context);
    if (errorCode == kDNSServiceErr_NoError)
        self->AddResolvedDetails(sdRef, interfaceIndex, hosttarget, port, txtLen, txtRecord);
    self->RetireRequest(sdRef, flags);
}

void CDromletDlg::AddResolvedDetails(DNSServiceRef request, uint32_t interfaceIndex,
                                     const char* hostTarget, uint16_t port, uint16_t txtLength,
                                     const unsigned char* txtRecord) {
    const HTREEITEM instanceItem = FindRequestItem(request);
    if (!instanceItem) {
        AfxMessageBox(QStringLiteral("???"), MB_OK);
        return;
    }
    const QString hostText = Widen(CP_UTF8, hostTarget);
    const HTREEITEM hostItem =
        AddNode(m_tree, QStringLiteral("Host name: ") + hostText, instanceItem, TVI_LAST);

    QString interfaceText = QStringLiteral("Unknown");
    MIB_IFROW row{};
    row.dwIndex = interfaceIndex;
    if (GetIfEntry(&row) == NO_ERROR) {
        // A description that fills the whole field has no terminator: take the field.
        const void* end = std::memchr(row.bDescr, 0, sizeof row.bDescr);
        const int length =
            end ? int(static_cast<const BYTE*>(end) - row.bDescr) : int(sizeof row.bDescr);
        interfaceText = Widen(CP_THREAD_ACP, reinterpret_cast<const char*>(row.bDescr), length);

        DNSServiceRef lookup = nullptr;
        const DNSServiceErrorType error =
            DNSServiceGetAddrInfo(&lookup, kDNSServiceFlagsTimeout, interfaceIndex,
                                  kDNSServiceProtocol_IPv4, hostTarget, GetAddrInfoCallback, this);
        if (error == kDNSServiceErr_NoError) {
            RegisterRequest(lookup, hostItem);
            m_status.SetWindowText(Format("Looking up %s on %s", {hostText, interfaceText}));
        } else {
            AfxMessageBox(Format("Error looking up address info for %s", {hostText}), MB_OK);
        }
    }

    AddNode(m_tree, Format("Host port: %d", {QString::number(ntohs(port))}), instanceItem,
            TVI_LAST);
    AddNode(m_tree, Format("Network interface: %s", {interfaceText}), instanceItem, TVI_LAST);
    for (const std::string_view entry : discovery::TxtEntries(txtRecord, txtLength))
        AddNode(m_tree, Widen(CP_UTF8, entry.data(), int(entry.size())), instanceItem, TVI_LAST);
}

void CDromletDlg::GetAddrInfoCallback(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t,
                                      DNSServiceErrorType errorCode, const char*,
                                      const sockaddr* address, uint32_t, void* context) {
    auto* self = static_cast<CDromletDlg*>(context);
    if (errorCode == kDNSServiceErr_NoError) self->AddAddress(sdRef, address);
    self->RetireRequest(sdRef, flags);
}

void CDromletDlg::AddAddress(DNSServiceRef request, const sockaddr* address) {
    const HTREEITEM hostItem = FindRequestItem(request);
    if (!hostItem) {
        AfxMessageBox(QStringLiteral("???"), MB_OK);
        return;
    }
    // Only an IPv4 address can be shown; anything else has nothing to read as one.
    if (!address || address->sa_family != AF_INET) return;
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    AddNode(m_tree, Widen(CP_THREAD_ACP, winsock::inet_ntoa(in->sin_addr)), hostItem, TVI_LAST);
}
