// SPDX-License-Identifier: MIT
// The main dialog: the result tree, the status line and OK. One class split by subsystem: ui/
// holds the dialog's window side, discovery/ the engine's member functions (the request
// registry, the poll tick, the reply callbacks). So discovery/ includes this header, and this
// header includes discovery/RequestMap.h for the registry, which is private to the engine.
#pragma once

#include <string>
#include <unordered_set>

#include "discovery/RequestMap.h"
#include "dnssd/DnsSd.h"
#include "platform/Afx.h"
#include "ui/Resources.h"

class CDromletDlg : public CDialogEx {
public:
    enum { IDD = IDD_DROMLET_DIALOG };
    static constexpr int IDC_TREE = 1000;
    static constexpr int IDC_STATUS = 1002;
    static constexpr UINT IDM_ABOUTBOX = 0x0010;
    static constexpr UINT_PTR kPollTimer = 1001;
    static constexpr UINT kPollPeriodMs = 250;
    // A tick ends once it has dispatched this many requests; the rest wait for the next.
    static constexpr int kMaxDispatchesPerTick = 11;

    explicit CDromletDlg(CWnd* parent = nullptr);
    ~CDromletDlg() override;

    // Where a minimised window draws its icon: centred, signed, truncating toward zero.
    static QPoint IconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight);

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnSysCommand(UINT nID, LPARAM lParam) override;
    void OnPaint() override;
    HCURSOR OnQueryDragIcon() override;
    void OnTimer(UINT_PTR nIDEvent) override;
    void OnContextMenu(QMenu& menu, const QTreeWidgetItem* row) override;

    // F5 and "Browse again": closes every request of the sweep so far, empties the tree and the
    // registry, and starts discovery anew. After a start that failed, the DNS-SD service is
    // chosen again first.
    void BrowseAgain();

    // The engine's registry, read-only: the open requests' descriptors and tree nodes in
    // registration order, and the service types seen so far.
    struct RegistryView {
        const RequestMap<DNSServiceRef, int>& sockets;
        const RequestMap<DNSServiceRef, HTREEITEM>& items;
        const std::unordered_set<std::string>& seenTypes;
    };
    RegistryView Registry() const { return {m_requestSockets, m_requestItems, m_seenTypes}; }

    // Adds a request to the registry, or registers it again: its descriptor is read anew. A null
    // item gives it no node (the enumeration).
    void RegisterRequest(DNSServiceRef request, HTREEITEM item);

    // Test seam: the request stays open but loses its node, so its next reply has nowhere to go.
    void ForgetRequestItemForTesting(DNSServiceRef request) { m_requestItems.erase(request); }

    HICON m_hIcon;
    CTreeCtrl m_tree;
    CEdit m_status;

private:
    RequestMap<DNSServiceRef, int> m_requestSockets;
    RequestMap<DNSServiceRef, HTREEITEM> m_requestItems;
    std::unordered_set<std::string> m_seenTypes;
    // Every request the sweep opened, retired ones too, in opening order: what browsing again
    // closes. The value is unused.
    RequestMap<DNSServiceRef, bool> m_sweepRequests;
    bool m_startFailed = false;

    void StartBrowsing();
    void RetireRequest(DNSServiceRef request, DNSServiceFlags flags);
    HTREEITEM FindRequestItem(DNSServiceRef request) const;

    void AddServiceType(const char* serviceName, const char* type);
    void AddInstance(DNSServiceRef request, uint32_t interfaceIndex, const char* serviceName,
                     const char* type, const char* domain);
    void AddResolvedDetails(DNSServiceRef request, uint32_t interfaceIndex, const char* hostTarget,
                            uint16_t port, uint16_t txtLength, const unsigned char* txtRecord);
    void AddAddress(DNSServiceRef request, const sockaddr* address);

    static void BrowseTypesCallback(DNSServiceRef sdRef, DNSServiceFlags flags,
                                    uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                    const char* serviceName, const char* regtype,
                                    const char* replyDomain, void* context);
    static void BrowseInstancesCallback(DNSServiceRef sdRef, DNSServiceFlags flags,
                                        uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                        const char* serviceName, const char* regtype,
                                        const char* replyDomain, void* context);
    static void ResolveCallback(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                DNSServiceErrorType errorCode, const char* fullname,
                                const char* hosttarget, uint16_t port, uint16_t txtLen,
                                const unsigned char* txtRecord, void* context);
    static void GetAddrInfoCallback(DNSServiceRef sdRef, DNSServiceFlags flags,
                                    uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                    const char* hostname, const sockaddr* address, uint32_t ttl,
                                    void* context);

    // True while a reply callback runs inside a tick; see OnTimer.
    bool m_dispatching = false;
    // Browsing again was asked for while a callback ran: it happens once the callback returns.
    bool m_browseAgainPending = false;
};
