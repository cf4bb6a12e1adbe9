#include "diag/link_dump_linux.h"

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/errno_linux.h"

namespace velmaro {

namespace {

class NetlinkSocket {
public:
    NetlinkSocket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;
    ~NetlinkSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    [[nodiscard]] int fd() const { return fd_; }

private:
    int fd_;
};

// Attributes of a netlink payload, walked with the kernel's alignment rules.
template <class Visit> void forEachAttribute(std::span<const std::byte> data, Visit visit) {
    while (data.size() >= sizeof(rtattr)) {
        rtattr attr;
        std::memcpy(&attr, data.data(), sizeof(attr));
        if (attr.rta_len < sizeof(rtattr) || attr.rta_len > data.size())
            return;
        visit(attr.rta_type & NLA_TYPE_MASK,
              data.subspan(RTA_LENGTH(0), attr.rta_len - RTA_LENGTH(0)));
        data = data.subspan(std::min<size_t>(RTA_ALIGN(attr.rta_len), data.size()));
    }
}

// A string attribute without its terminating zero (and without anything after one).
std::string attributeText(std::span<const std::byte> value) {
    const std::string_view raw(reinterpret_cast<const char*>(value.data()), value.size());
    return std::string(raw.substr(0, raw.find('\0')));
}

LinkEntry parseLink(std::span<const std::byte> payload) {
    ifinfomsg info;
    std::memcpy(&info, payload.data(), sizeof(info));
    LinkEntry link;
    link.index = info.ifi_index;
    link.up = (info.ifi_flags & IFF_UP) != 0;
    forEachAttribute(payload.subspan(NLMSG_ALIGN(sizeof(info))), [&](int type, auto value) {
        if (type == IFLA_IFNAME)
            link.name = attributeText(value);
        else if (type == IFLA_LINKINFO)
            forEachAttribute(value, [&](int inner, auto innerValue) {
                if (inner == IFLA_INFO_KIND)
                    link.kind = attributeText(innerValue);
            });
    });
    return link;
}

Status sendDumpRequest(int fd, uint32_t seq) {
    struct {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = seq;
    request.info.ifi_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, sizeof(request), 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof(kernel)) < 0)
        return fail(errnoError(errno));
    return {};
}

} // namespace

Result<std::vector<LinkEntry>> parseLinkMessages(std::span<const std::byte> data, bool& done) {
    std::vector<LinkEntry> links;
    while (data.size() >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, data.data(), sizeof(header));
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > data.size())
            break;
        const auto payload = data.subspan(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
        if (header.nlmsg_type == NLMSG_DONE) {
            done = true;
            break;
        }
        if (header.nlmsg_type == NLMSG_ERROR) {
            nlmsgerr error{};
            std::memcpy(&error, payload.data(), std::min(payload.size(), sizeof(error)));
            return fail(errnoError(error.error < 0 ? -error.error : EPROTO));
        }
        if (header.nlmsg_type == RTM_NEWLINK && payload.size() >= sizeof(ifinfomsg))
            links.push_back(parseLink(payload));
        data = data.subspan(std::min<size_t>(NLMSG_ALIGN(header.nlmsg_len), data.size()));
    }
    return links;
}

Result<std::vector<LinkEntry>> dumpLinks() {
    NetlinkSocket socket;
    if (socket.fd() < 0)
        return fail(errnoError(errno));
    // The kernel answers a dump at once; the limit only keeps a caller from ever hanging.
    const timeval limit{.tv_sec = 1, .tv_usec = 0};
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    constexpr uint32_t seq = 1;
    if (auto sent = sendDumpRequest(socket.fd(), seq); !sent)
        return fail(sent.error());

    std::vector<LinkEntry> links;
    // Large enough for any one message; the kernel splits a dump into several datagrams.
    std::array<std::byte, 32768> buffer;
    for (bool done = false; !done;) {
        const ssize_t n = ::recv(socket.fd(), buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errnoError(errno));
        }
        if (n == 0)
            return fail(errnoError(EPROTO));
        auto part = parseLinkMessages(std::span(buffer).first(static_cast<size_t>(n)), done);
        if (!part)
            return fail(part.error());
        links.insert(links.end(), std::make_move_iterator(part->begin()),
                     std::make_move_iterator(part->end()));
    }
    return links;
}

} // namespace velmaro
