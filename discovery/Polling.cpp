// SPDX-License-Identifier: MIT
// The request registry, the start of discovery and the poll tick.
#include <vector>

#include "discovery/ReplyText.h"
#include "dnssd/Backend.h"
#include "platform/Winsock.h"
#include "ui/DromletDlg.h"

void CDromletDlg::StartBrowsing() {
    HeapSetInformation();

    DNSServiceRef request = nullptr;
    const DNSServiceErrorType error =
        DNSServiceBrowse(&request, 0, kDNSServiceInterfaceIndexAny, "_services._dns-sd._udp", "",
                         BrowseTypesCallback, this);
    m_startFailed = error != kDNSServiceErr_NoError;
    if (error == kDNSServiceErr_NoError) {
        m_status.SetWindowText(
            QStringLiteral("Browsing for service types using _services._dns-sd._udp"));
        RegisterRequest(request, nullptr);
        SetTimer(kPollTimer, kPollPeriodMs, nullptr);
    } else {
        AfxMessageBox(discovery::Format("Error starting discovery: %d", {QString::number(error)}),
                      MB_OK);
    }
}

void CDromletDlg::BrowseAgain() {
    // A callback's alert runs a nested loop, and the library is still inside that callback's
    // request, which is about to be closed: start over once the dispatch has returned.
    if (m_dispatching) {
        m_browseAgainPending = true;
        return;
    }
    m_browseAgainPending = false;
    KillTimer(kPollTimer);
    // Closed, no reply of the old sweep can reach the new one: their refs are gone, and a new
    // request may even reuse one.
    for (const auto& [request, unused] : m_sweepRequests) DNSServiceRefDeallocate(request);
    m_sweepRequests.clear();
    m_requestSockets.clear();
    m_requestItems.clear();
    m_seenTypes.clear();
    m_tree.DeleteAllItems();
    m_status.SetWindowText(QString());
    // The start may have failed because no DNS-SD service answered; one may answer now.
    if (m_startFailed) dnssd::Choose();
    StartBrowsing();
}

void CDromletDlg::RegisterRequest(DNSServiceRef request, HTREEITEM item) {
    m_sweepRequests.insert_or_assign(request, true);
    m_requestSockets.insert_or_assign(request, DNSServiceRefSockFD(request));
    if (item) m_requestItems.insert_or_assign(request, item);
}

void CDromletDlg::RetireRequest(DNSServiceRef request, DNSServiceFlags flags) {
    if (flags & kDNSServiceFlagsMoreComing) return;
    m_requestSockets.erase(request);
    m_requestItems.erase(request);
    m_tree.InvalidateRect(nullptr, TRUE);
}

HTREEITEM CDromletDlg::FindRequestItem(DNSServiceRef request) const {
    const HTREEITEM* item = m_requestItems.find(request);
    return item ? *item : nullptr;
}

void CDromletDlg::OnTimer(UINT_PTR nIDEvent) {
    // A callback's alert runs a nested message loop in which ticks keep arriving. Such a tick
    // is skipped: it would re-enter the library for the request still being handled, could
    // retire entries the outer walk is about to visit, and would stack further alerts. Polling
    // resumes with the first tick after the alert is dismissed.
    if (m_dispatching) return CDialogEx::OnTimer(nIDEvent);

    int dispatched = 0;
    while (!m_requestSockets.empty()) {
        winsock::fd_set readSet;
        for (const auto& [request, socket] : m_requestSockets) {
            if (readSet.fd_count == winsock::kFdSetSize) break;
            winsock::FdSetAdd(socket, &readSet);
        }
        const winsock::timeval wait{0, 1000};
        if (winsock::select(0, &readSet, nullptr, nullptr, &wait) <= 0)
            return CDialogEx::OnTimer(nIDEvent);

        // The entries readable now, in registry order. Callbacks may register new entries
        // (polled from the next pass on) and retire their own, so each is looked up again
        // before it is dispatched.
        std::vector<DNSServiceRef> ready;
        for (const auto& [request, socket] : m_requestSockets) {
            if (winsock::WSAFDIsSet(socket, &readSet)) ready.push_back(request);
        }
        for (DNSServiceRef request : ready) {
            const int* socket = m_requestSockets.find(request);
            if (!socket || !winsock::WSAFDIsSet(*socket, &readSet)) continue;
            m_dispatching = true;
            DNSServiceProcessResult(request);
            m_dispatching = false;
            if (m_browseAgainPending) {
                BrowseAgain();
                return CDialogEx::OnTimer(nIDEvent);
            }
            if (++dispatched >= kMaxDispatchesPerTick) return CDialogEx::OnTimer(nIDEvent);
        }
    }

    m_status.SetWindowText(QStringLiteral("Done browsing"));
    KillTimer(kPollTimer);
    CDialogEx::OnTimer(nIDEvent);
}
