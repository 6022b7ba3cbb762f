// SPDX-License-Identifier: MIT
#include "dnssd/avahi/Connection.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <utility>

#include "dnssd/avahi/Request.h"

namespace dnssd::avahi {

std::shared_ptr<Connection> Connection::Create() {
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::shared_ptr<Connection>(new Connection(fd));
}

Connection::~Connection() {
    if (m_fd >= 0) close(m_fd);
}

int Connection::Fd() const {
    std::lock_guard lock(m_mutex);
    return m_fd;
}

void Connection::SignalLocked() {
    const bool wanted = m_fd >= 0 && (m_lost || !m_ready.empty());
    if (wanted == m_signalled) return;
    uint64_t value = 1;
    if (wanted) {
        if (write(m_fd, &value, sizeof value) < 0) {
            // Only a counter overflow fails, and the counter never passes 1.
        }
    } else if (read(m_fd, &value, sizeof value) < 0) {
        // EAGAIN: nothing was signalled, which is fine.
    }
    m_signalled = wanted;
}

void Connection::Ready(std::shared_ptr<Request> request, uint64_t oldest) {
    std::lock_guard lock(m_mutex);
    // Not kept: the caller still holds the request.
    if (m_lost || m_fd < 0) return;
    m_ready.emplace(oldest, std::move(request));
    SignalLocked();
}

std::shared_ptr<Request> Connection::TakeNext() {
    std::lock_guard lock(m_mutex);
    if (m_lost || m_ready.empty()) return nullptr;
    auto first = m_ready.begin();
    auto request = std::move(first->second);
    m_ready.erase(first);
    SignalLocked();
    return request;
}

void Connection::Forget(const Request* request) {
    // Requests are let go of after the lock: one may hold the last reference to this.
    std::shared_ptr<Request> forgotten;
    std::lock_guard lock(m_mutex);
    for (auto it = m_ready.begin(); it != m_ready.end(); ++it) {
        if (it->second.get() != request) continue;
        forgotten = std::move(it->second);
        m_ready.erase(it);
        break;
    }
    SignalLocked();
}

void Connection::Lose() {
    std::map<uint64_t, std::shared_ptr<Request>> dropped;
    std::lock_guard lock(m_mutex);
    m_lost = true;
    dropped.swap(m_ready);
    SignalLocked();
}

bool Connection::Lost() const {
    std::lock_guard lock(m_mutex);
    return m_lost;
}

void Connection::Close() {
    std::map<uint64_t, std::shared_ptr<Request>> dropped;
    std::lock_guard lock(m_mutex);
    dropped.swap(m_ready);
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    m_signalled = false;
}

}  // namespace dnssd::avahi
