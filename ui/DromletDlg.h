// SPDX-License-Identifier: MIT
// The main dialog: the result tree, the status line and OK. It also owns the registries of
// open DNS-SD requests; the discovery engine is its member functions in discovery/.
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

    HICON m_hIcon;
    CTreeCtrl m_tree;
    CEdit m_status;
    RequestMap<DNSServiceRef, int> m_requestSockets;
    RequestMap<DNSServiceRef, HTREEITEM> m_requestItems;
    std::unordered_set<std::string> m_seenTypes;

private:
    void StartBrowsing();
    void RegisterRequest(DNSServiceRef request, HTREEITEM item);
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
};
