// SPDX-License-Identifier: MIT
#include "tests/support/BatchWatch.h"

#include <cstdio>

namespace testing_support {

// The request number is not stored. Each open, failed or not, pushes exactly one watch, so a
// watch's position in `m_watches` equals its request number.
void BatchWatch::OnOpened(size_t, Kind kind, const char* what, DNSServiceRef ref) {
    Watch watch;
    watch.kind = kind == Kind::Browse ? "browse" : kind == Kind::Resolve ? "resolve" : "lookup";
    watch.what = what;
    watch.ref = ref;
    m_watches.push_back(std::move(watch));
}

void BatchWatch::OnReply(size_t request, DNSServiceRef sdRef, DNSServiceFlags flags) {
    // Indexed by request number, which works because of the one-watch-per-open rule kept in
    // OnOpened.
    Watch& watch = m_watches[request];
    watch.flags.push_back(flags);
    if (sdRef != watch.ref) ++watch.otherRef;
    if (watch.ended) ++watch.late;
    if (watch.closed) ++watch.afterClose;
    // A batch ends at the first reply without kDNSServiceFlagsMoreComing. Every later reply for
    // that request counts as late.
    if (!(flags & kDNSServiceFlagsMoreComing)) watch.ended = true;
}

int BatchWatch::Replies() const {
    int replies = 0;
    for (const Watch& watch : m_watches) replies += int(watch.flags.size());
    return replies;
}

int BatchWatch::LateReplies() const {
    int late = 0;
    for (const Watch& watch : m_watches) late += watch.late;
    return late;
}

void BatchWatch::RefDeallocate(DNSServiceRef sdRef) {
    // A freed request's ref may come back for a new one: the newest open one is meant.
    for (auto it = m_watches.rbegin(); it != m_watches.rend(); ++it) {
        if (it->ref == sdRef && !it->closed) {
            it->closed = true;
            break;
        }
    }
    // The close is recorded before the inner backend frees the ref, so the newest open watch with
    // that ref is still found.
    ObservedBackend::RefDeallocate(sdRef);
}

int BatchWatch::RepliesAfterClose() const {
    int replies = 0;
    for (const Watch& watch : m_watches) replies += watch.afterClose;
    return replies;
}

int BatchWatch::Closed(int count) const {
    int closed = 0;
    // Only the first `count` watches are checked, bounded by how many exist.
    for (int i = 0; i < count && i < int(m_watches.size()); ++i) closed += m_watches[i].closed;
    return closed;
}

int BatchWatch::MisaddressedReplies() const {
    int replies = 0;
    for (const Watch& watch : m_watches) replies += watch.otherRef;
    return replies;
}

std::string BatchWatch::LateReport(int limit) const {
    std::string out;
    int shown = 0, requests = 0;
    for (const Watch& watch : m_watches) {
        if (watch.late == 0 && watch.otherRef == 0 && watch.afterClose == 0) continue;
        ++requests;
        // `requests` counts every request with such replies, while only `limit` are described.
        // With limit 10 and 12 such requests, 10 lines follow a header that says 12.
        if (shown++ >= limit) continue;
        out += watch.kind + " " + watch.what + ": " + std::to_string(watch.flags.size()) +
               " replies, " + std::to_string(watch.late) + " after its batch ended";
        if (watch.otherRef) out += ", " + std::to_string(watch.otherRef) + " naming another ref";
        if (watch.afterClose) out += ", " + std::to_string(watch.afterClose) + " after its close";
        out += "; flags";
        // At most 40 flags are shown, each in hex, followed by " ..." when there were more.
        for (size_t i = 0; i < watch.flags.size() && i < 40; ++i) {
            char hex[16];
            std::snprintf(hex, sizeof hex, " %x", unsigned(watch.flags[i]));
            out += hex;
        }
        if (watch.flags.size() > 40) out += " ...";
        out += '\n';
    }
    if (requests) out = std::to_string(requests) + " requests had such replies:\n" + out;
    return out;
}

}  // namespace testing_support
