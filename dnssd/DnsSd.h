// SPDX-License-Identifier: MIT
// The DNS-SD client interface Dromlet uses, declared here so that it does not depend on any
// particular vendor header. Types, constants and call shapes are ABI-compatible with dns_sd.h.
#pragma once

#include <cstdint>

struct sockaddr;

using DNSServiceRef = struct _DNSServiceRef_t*;
using DNSServiceFlags = uint32_t;
using DNSServiceProtocol = uint32_t;
using DNSServiceErrorType = int32_t;
using dnssd_sock_t = int;

enum : DNSServiceFlags {
    kDNSServiceFlagsMoreComing = 0x1,
    kDNSServiceFlagsAdd = 0x2,
    // A request opened with it is a subordinate of the connection *sdRef holds on entry
    // (DNSServiceCreateConnection): it shares the connection's descriptor and reads on until it
    // or the connection is deallocated.
    kDNSServiceFlagsShareConnection = 0x4000,
    kDNSServiceFlagsTimeout = 0x10000,
};

enum : DNSServiceProtocol {
    kDNSServiceProtocol_IPv4 = 0x01,
    kDNSServiceProtocol_IPv6 = 0x02,
};

enum : uint32_t { kDNSServiceInterfaceIndexAny = 0 };

enum : DNSServiceErrorType {
    kDNSServiceErr_NoError = 0,
    kDNSServiceErr_Unknown = -65537,
    kDNSServiceErr_NoSuchName = -65538,
    kDNSServiceErr_NoMemory = -65539,
    kDNSServiceErr_BadParam = -65540,
    kDNSServiceErr_BadReference = -65541,
    kDNSServiceErr_BadState = -65542,
    kDNSServiceErr_Unsupported = -65544,
    kDNSServiceErr_ServiceNotRunning = -65563,
    kDNSServiceErr_Timeout = -65568,
};

using DNSServiceBrowseReply = void (*)(DNSServiceRef sdRef, DNSServiceFlags flags,
                                       uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                       const char* serviceName, const char* regtype,
                                       const char* replyDomain, void* context);

using DNSServiceResolveReply = void (*)(DNSServiceRef sdRef, DNSServiceFlags flags,
                                        uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                        const char* fullname, const char* hosttarget,
                                        uint16_t port /* network byte order */, uint16_t txtLen,
                                        const unsigned char* txtRecord, void* context);

using DNSServiceGetAddrInfoReply = void (*)(DNSServiceRef sdRef, DNSServiceFlags flags,
                                            uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                                            const char* hostname, const struct sockaddr* address,
                                            uint32_t ttl, void* context);

// C++ linkage on purpose: a dns_sd library loaded at run time exports the same names with C
// linkage, and the two must never interpose each other.

// One descriptor for many requests: those opened with kDNSServiceFlagsShareConnection and *sdRef
// set to it. DNSServiceRefSockFD of the connection is readable while any of them has replies
// waiting; DNSServiceProcessResult of the connection hands them over; a subordinate's own
// descriptor is -1 and processing it is kDNSServiceErr_BadReference. Deallocating the
// connection deallocates every subordinate still open.
DNSServiceErrorType DNSServiceCreateConnection(DNSServiceRef* sdRef);

DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                     uint32_t interfaceIndex, const char* regtype,
                                     const char* domain, DNSServiceBrowseReply callBack,
                                     void* context);

DNSServiceErrorType DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                      uint32_t interfaceIndex, const char* name,
                                      const char* regtype, const char* domain,
                                      DNSServiceResolveReply callBack, void* context);

DNSServiceErrorType DNSServiceGetAddrInfo(DNSServiceRef* sdRef, DNSServiceFlags flags,
                                          uint32_t interfaceIndex, DNSServiceProtocol protocol,
                                          const char* hostname, DNSServiceGetAddrInfoReply callBack,
                                          void* context);

dnssd_sock_t DNSServiceRefSockFD(DNSServiceRef sdRef);

DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef);

void DNSServiceRefDeallocate(DNSServiceRef sdRef);
