// SPDX-License-Identifier: MIT
// One DNSServiceCreateConnection: the descriptor that all the requests opened on it (its
// subordinates) share, and the order in which their replies are handed over.
//
// Every reply queued anywhere gets the next number (Request.cpp), so numbers say which came
// first. A subordinate with replies waiting is ready under the number of the oldest of them;
// ProcessResult of the connection takes the ready one with the lowest number and hands over what
// that one has waiting (FirstBatch.h, TakeWatched). So the subordinate whose oldest reply arrived
// first goes first, and a burst spreads one subordinate a call, in order of arrival: a reply
// waits at most one call for every subordinate that had one waiting before it, and at the
// caller's 11 calls a 250 ms tick, a burst that touches N subordinates is handed over within
// about N / 44 seconds, whatever each of them holds.
//
// Avahi's thread says a subordinate is ready; the caller's thread takes them. Its lock is never
// held with another (AvahiBackend.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "dnssd/DnsSd.h"

namespace dnssd::avahi {

class Request;

class Connection {
public:
    // Null when no descriptor could be made.
    static std::shared_ptr<Connection> Create();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    DNSServiceRef Ref() { return reinterpret_cast<DNSServiceRef>(this); }
    // Readable while a subordinate is ready, and for good once the service is lost; -1 once
    // closed.
    int Fd() const;

    // Any thread: `request` has replies waiting, the oldest numbered `oldest`. Each request is
    // ready at most once at a time: whoever makes its queue non-empty says so (Request.cpp).
    void Ready(std::shared_ptr<Request> request, uint64_t oldest);
    // Caller's thread: the ready subordinate whose oldest reply came first, no longer ready;
    // null when none is.
    std::shared_ptr<Request> TakeNext();
    // Caller's thread: a subordinate deallocated is not ready any more.
    void Forget(const Request* request);

    // Any thread: the service has gone. The descriptor stays readable and ProcessResult says
    // kDNSServiceErr_ServiceNotRunning from now on; nothing more is handed over.
    void Lose();
    bool Lost() const;
    // Caller's thread, when deallocated: drops what is ready and closes the descriptor.
    void Close();

private:
    explicit Connection(int fd) : m_fd(fd) {}
    // With m_mutex held: the descriptor readable exactly while something is ready or the
    // service is lost.
    void SignalLocked();

    mutable std::mutex m_mutex;
    int m_fd;
    bool m_signalled = false;
    bool m_lost = false;
    std::map<uint64_t, std::shared_ptr<Request>> m_ready;
};

}  // namespace dnssd::avahi
