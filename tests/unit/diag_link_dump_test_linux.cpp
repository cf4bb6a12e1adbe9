// The link dump that finds other WireGuard tunnels on Linux: its parser, on messages laid out
// as the kernel sends them, and the real dump of this namespace.
#include <gtest/gtest.h>

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cstring>

#include "diag/diag.h"
#include "diag/link_dump_linux.h"

namespace velmaro {
namespace {

using namespace std::chrono_literals;

// Writes netlink messages with the kernel's alignment.
class DumpWriter {
public:
    void link(int index, const std::string& name, const std::string& kind, unsigned flags) {
        const size_t start = begin(RTM_NEWLINK);
        ifinfomsg info{};
        info.ifi_index = index;
        info.ifi_flags = flags;
        put(&info, sizeof(info));
        attribute(IFLA_IFNAME, name.c_str(), name.size() + 1);
        if (!kind.empty()) {
            const size_t nest = bytes_.size();
            attribute(IFLA_LINKINFO, nullptr, 0);
            attribute(IFLA_INFO_KIND, kind.c_str(), kind.size() + 1);
            setLength16(nest, bytes_.size() - nest);
        }
        end(start);
    }
    void done() { end(begin(NLMSG_DONE)); }
    void error(int err) {
        const size_t start = begin(NLMSG_ERROR);
        nlmsgerr e{};
        e.error = -err;
        put(&e, sizeof(e));
        end(start);
    }
    [[nodiscard]] std::span<const std::byte> bytes() const { return bytes_; }

private:
    size_t begin(uint16_t type) {
        const size_t start = bytes_.size();
        nlmsghdr h{};
        h.nlmsg_type = type;
        put(&h, sizeof(h));
        return start;
    }
    void end(size_t start) {
        const auto length = static_cast<uint32_t>(bytes_.size() - start);
        std::memcpy(bytes_.data() + start, &length, sizeof(length));
        pad();
    }
    void attribute(uint16_t type, const void* data, size_t n) {
        rtattr a{};
        a.rta_type = type;
        a.rta_len = static_cast<uint16_t>(RTA_LENGTH(n));
        put(&a, sizeof(a));
        put(data, n);
        pad();
    }
    void setLength16(size_t at, size_t length) {
        const auto n = static_cast<uint16_t>(length);
        std::memcpy(bytes_.data() + at, &n, sizeof(n));
    }
    void put(const void* data, size_t n) {
        const auto* p = static_cast<const std::byte*>(data);
        bytes_.insert(bytes_.end(), p, p + n);
    }
    void pad() { bytes_.resize(NLMSG_ALIGN(bytes_.size())); }

    std::vector<std::byte> bytes_;
};

TEST(DiagLinkDump, ReadsIndexNameKindAndState) {
    DumpWriter dump;
    dump.link(1, "lo", "", IFF_UP | IFF_LOOPBACK);
    dump.link(7, "wg0", "wireguard", IFF_UP | IFF_POINTOPOINT);
    dump.link(9, "office", "tun", 0);
    dump.done();
    bool done = false;
    const auto links = parseLinkMessages(dump.bytes(), done);
    ASSERT_TRUE(links) << links.error().text;
    EXPECT_TRUE(done);
    ASSERT_EQ(links->size(), 3u);
    const auto& wg = (*links)[1];
    EXPECT_EQ(wg.index, 7);
    EXPECT_EQ(wg.name, "wg0");
    EXPECT_EQ(wg.kind, "wireguard");
    EXPECT_TRUE(wg.up);
    EXPECT_EQ((*links)[0].kind, "");
    EXPECT_FALSE((*links)[2].up);
}

TEST(DiagLinkDump, AnErrorReplyAndATruncatedMessage) {
    DumpWriter refused;
    refused.error(EPERM);
    bool done = false;
    const auto error = parseLinkMessages(refused.bytes(), done);
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().sysCode, EPERM);

    DumpWriter dump;
    dump.link(3, "wg0", "wireguard", IFF_UP);
    dump.link(4, "wg1", "wireguard", IFF_UP);
    const auto cut = dump.bytes().first(dump.bytes().size() - 8);
    const auto links = parseLinkMessages(cut, done);
    ASSERT_TRUE(links);
    ASSERT_EQ(links->size(), 1u) << "a message cut short is not read";
    EXPECT_FALSE(done);
}

TEST(DiagLinkDump, TheRealDumpOfThisNamespaceIsQuick) {
    const auto start = std::chrono::steady_clock::now();
    const auto links = dumpLinks();
    ASSERT_TRUE(links) << links.error().text;
    bool loopback = false;
    bool wireguardHere = false;
    for (const auto& link : *links) {
        loopback = loopback || (link.name == "lo" && link.up);
        wireguardHere = wireguardHere || link.kind == "wireguard" || link.kind == "tun";
    }
    EXPECT_TRUE(loopback);
    const auto tunnels = otherTunnels();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
    if (!wireguardHere) {
        EXPECT_TRUE(tunnels.empty());
    }
}

} // namespace
} // namespace velmaro
