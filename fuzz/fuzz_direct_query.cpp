// SPDX-License-Identifier: MIT
// Check now's direct query: replies from the network read for the answer, and the query the
// program builds read back.
// Input: a selector byte, then
// - selector even: a reply, asked for "Lab Printer._ipp._tcp.local." (bit 1 clear) or for the
//   name of the reply's first question (bit 1 set), with the reply's own ID;
// - selector odd: fields separated by zero bytes: instance, type, domain, a target label, and
//   two bytes of ID and port; the query for that name goes out, is read back, and is turned into
//   a response naming the question by pointer (bit 1 clear) or spelt out in the other case (bit 1
//   set).
#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "dnssd/DirectQuery.h"
#include "dnssd/avahi/DomainNames.h"
#include "fuzz/FuzzSupport.h"

namespace {

using dnssd::WireName;
using fuzz::Shown;

constexpr uint16_t kSrv = 33, kTxt = 16;

std::string Listed(const WireName& name) {
    std::string out;
    for (const std::string& label : name) out += "[" + Shown(label) + "]";
    return out;
}

// DNS's case rule spelt out again: ASCII letters fold, nothing else does.
WireName Folded(WireName name) {
    for (std::string& label : name)
        for (char& c : label)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// An exact-size heap copy, so that AddressSanitizer sees any read past the end.
std::unique_ptr<unsigned char[]> HeapCopy(const unsigned char* bytes, size_t size) {
    auto copy = std::make_unique<unsigned char[]>(size ? size : 1);
    if (size) std::memcpy(copy.get(), bytes, size);
    return copy;
}

void CheckMessage(const dnssd::DnsMessage& message, size_t size) {
    const auto checkName = [](const WireName& name) {
        size_t wire = 1;
        for (const std::string& label : name) {
            FUZZ_CHECK(!label.empty() && label.size() <= 63, "a label of " + Listed(name));
            wire += 1 + label.size();
        }
        FUZZ_CHECK(wire <= 255, "a name over 255 bytes: " + Listed(name));
    };
    for (const auto& question : message.questions) checkName(question.name);
    for (const auto& record : message.records) {
        checkName(record.name);
        FUZZ_CHECK(record.rdata >= 12 && record.rdata + record.rdataLength <= size,
                   "RDATA outside the message");
    }
}

// A reply from anywhere: whatever is taken is an SRV record of exactly the name asked.
void CheckReply(const unsigned char* data, size_t size, bool askFirstQuestion) {
    const auto copy = HeapCopy(data, size);
    const auto message = dnssd::ReadDnsMessage(copy.get(), size);
    if (message) CheckMessage(*message, size);
    WireName asked = {"Lab Printer", "_ipp", "_tcp", "local"};
    if (askFirstQuestion) {
        if (!message || message->questions.empty()) return;
        asked = message->questions[0].name;
    }
    const uint16_t id = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
    const auto answer = dnssd::ReadDirectReply(copy.get(), size, id, asked);
    if (!answer) return;
    FUZZ_CHECK(
        message && message->id == id && (message->flags & 0x8000) && (message->flags & 0x780f) == 0,
        "an answer taken from a message that is no response to the query");
    bool found = false;
    for (const auto& record : message->records) {
        if (record.type != kSrv || record.ttl == 0 ||
            record.section == dnssd::DnsRecord::Section::Authority ||
            (record.rclass & 0x7fff) != 1 || Folded(record.name) != Folded(asked))
            continue;
        size_t at = record.rdata + 6;
        const auto target = dnssd::ReadName(copy.get(), size, at);
        FUZZ_CHECK(target, "an SRV of the name whose target does not read was taken");
        if (dnssd::avahi::DnsSdName(*target) == answer->host &&
            (copy[record.rdata + 4] << 8 | copy[record.rdata + 5]) == answer->port)
            found = true;
    }
    FUZZ_CHECK(found, "answer " + Shown(answer->host) + ":" + std::to_string(answer->port) +
                          " is no live SRV record of " + Listed(asked));
}

// The query for a name, read back; then a response to it, which must be taken.
void CheckRoundTrip(const fuzz::Fields& input) {
    const std::string instance(input[0]);
    const auto name = dnssd::ServiceInstanceName(instance, input[1], input[2]);
    if (const auto* error = std::get_if<dnssd::DirectQueryError>(&name)) {
        const auto type = dnssd::avahi::DnsSdLabels(input[1]);
        const auto domain = dnssd::avahi::DnsSdLabels(input[2]);
        using dnssd::DirectQueryError;
        DirectQueryError expected = DirectQueryError::BadName;
        if (!instance.empty() && type && !type->empty() && domain && !domain->empty()) {
            WireName all{instance};
            all.insert(all.end(), type->begin(), type->end());
            all.insert(all.end(), domain->begin(), domain->end());
            size_t wire = 1;
            expected = DirectQueryError::LongName;
            for (const std::string& label : all) {
                wire += 1 + label.size();
                if (label.size() > 63) expected = DirectQueryError::LongLabel;
            }
            FUZZ_CHECK(expected == DirectQueryError::LongLabel || wire > 255,
                       "refused a name that fits: " + Listed(all));
        }
        FUZZ_CHECK(*error == expected, "refused as " + std::to_string(static_cast<int>(*error)) +
                                           ": \"" + Shown(instance) + "\" \"" + Shown(input[1]) +
                                           "\" \"" + Shown(input[2]) + "\"");
        return;
    }
    const WireName& asked = std::get<WireName>(name);
    const std::string_view numbers = input[4];
    const auto number = [&](size_t at, uint16_t otherwise) {
        if (numbers.size() < at + 2) return otherwise;
        return static_cast<uint16_t>(static_cast<unsigned char>(numbers[at]) << 8 |
                                     static_cast<unsigned char>(numbers[at + 1]));
    };
    const uint16_t id = number(0, 7);
    const uint16_t port = number(2, 80);
    const auto query = dnssd::DirectQueryMessage(id, asked);
    const auto copy = HeapCopy(query.data(), query.size());
    const auto read = dnssd::ReadDnsMessage(copy.get(), query.size());
    FUZZ_CHECK(read && read->id == id && read->flags == 0 && read->questions.size() == 2 &&
                   read->records.empty(),
               "the query for " + Listed(asked) + " does not read back");
    for (size_t i = 0; i < 2; ++i) {
        FUZZ_CHECK(read->questions[i].name == asked && read->questions[i].qclass == 0x8001 &&
                       read->questions[i].type == (i == 0 ? kSrv : kTxt),
                   "question " + std::to_string(i) +
                       " reads otherwise: " + Listed(read->questions[i].name));
    }
    FUZZ_CHECK(!dnssd::ReadDirectReply(copy.get(), query.size(), id, asked),
               "the query answers itself");

    // The response: the header turned round, the first question kept, one SRV record.
    std::string label(input[3].substr(0, 63));
    if (label.empty()) label = "host";
    std::vector<unsigned char> reply(query.begin(), query.end() - 6);
    reply[2] = 0x84;
    reply[5] = 1;
    reply[7] = 1;
    const bool spelt = input.selector & 2;
    WireName owner = asked;
    if (spelt) {
        for (std::string& l : owner)
            for (char& c : l)
                if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') c = static_cast<char>(c ^ 0x20);
        for (const std::string& l : owner) {
            reply.push_back(static_cast<unsigned char>(l.size()));
            reply.insert(reply.end(), l.begin(), l.end());
        }
        reply.push_back(0);
    } else {
        reply.insert(reply.end(), {0xc0, 0x0c});
    }
    const std::vector<unsigned char> fixed = {0x00, 0x21, 0x80, 0x01, 0x00, 0x00, 0x00, 0x78};
    reply.insert(reply.end(), fixed.begin(), fixed.end());
    const size_t rdata = 6 + 1 + label.size() + 2;
    reply.insert(
        reply.end(),
        {static_cast<unsigned char>(rdata >> 8), static_cast<unsigned char>(rdata & 0xff), 0, 0, 0,
         0, static_cast<unsigned char>(port >> 8), static_cast<unsigned char>(port & 0xff)});
    reply.push_back(static_cast<unsigned char>(label.size()));
    reply.insert(reply.end(), label.begin(), label.end());
    // The target's "local" is the question's last label, by pointer.
    size_t local = 12;
    for (size_t i = 0; i + 1 < asked.size(); ++i) local += 1 + asked[i].size();
    reply.insert(reply.end(), {static_cast<unsigned char>(0xc0 | local >> 8),
                               static_cast<unsigned char>(local & 0xff)});
    const auto replyCopy = HeapCopy(reply.data(), reply.size());
    const auto answer = dnssd::ReadDirectReply(replyCopy.get(), reply.size(), id, asked);
    const std::string expected = dnssd::avahi::DnsSdName(WireName{label, asked.back()});
    FUZZ_CHECK(answer && answer->host == expected && answer->port == port && !answer->txt,
               "the response to " + Listed(asked) + (spelt ? " (spelt out)" : "") +
                   " was not taken as " + Shown(expected) + ":" + std::to_string(port));
    CheckReply(reply.data(), reply.size(), true);

    // The same response asked for another name: a byte of the instance that is no letter changed.
    WireName other = asked;
    other[0].back() = static_cast<char>(other[0].back() ^ 0x01);
    if (Folded(other) != Folded(asked))
        FUZZ_CHECK(!dnssd::ReadDirectReply(replyCopy.get(), reply.size(), id, other),
                   "a response for " + Listed(asked) + " was taken for " + Listed(other));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] % 2 == 0) {
        CheckReply(data + 1, size - 1, data[0] & 2);
        return 0;
    }
    CheckRoundTrip(fuzz::Split(data, size, 5));
    return 0;
}
