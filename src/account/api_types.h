// Reply records of the account service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmaro {

struct pairConf {
    std::string Address;
    std::string Address6;
    std::string DNS;
    std::string Endpoint;
    std::string ServerPub;
    std::string PSK;
    std::string Allowed;
    int64_t Keepalive = 0;
};

struct pairResp {
    std::string Token;
    std::string Name;
    std::string Profile;
    pairConf Conf;
};

struct configResp {
    pairConf Conf;
};

struct ipResp {
    std::string IP;
    std::string IP6;
};

struct APIStatus {
    struct DeviceRec {
        std::string Name;
        std::string IP;
        std::string Profile;
        std::string ProfileLabel;
    } Device;
    struct StateRec {
        bool Connected = false;
        std::string ExitIP;
        bool Rotating = false;
        bool Dedicated = false;
        int64_t LastHS = 0;
    } State;
    struct ServiceRec {
        bool Active = false;
        std::string Label;
    } Service;
    struct StatsRec {
        int64_t Visited = 0;
        int64_t Blocked = 0;
    } Stats;
    struct ProfileRec {
        std::string ID;
        std::string Label;
        std::string Text;
    };
    std::optional<std::vector<ProfileRec>> Profiles; // none when the service sent none
    struct AppRec {
        std::string Latest;
        std::string URL;
    } App;
};

} // namespace velmaro
