// velmaro-simulator: a plain-HTTP stand-in for the account service.
//
//   velmaro-simulator [--listen ADDRESS] [--port N] [--code CODE]... [--code-ttl SECONDS]
//                     [--rotate-delay MS] [--max-devices N] [--no-control]
//                     [--pair-hook PROGRAM [--pair-hook-arg ARG]...]
//                     [--unpair-hook PROGRAM [--unpair-hook-arg ARG]...]
//
// It answers the account protocol on every path and the control routes under /control/
// (see control.cpp). With --port 0 it prints the chosen port on a line of its own. The hook
// programs (full paths, started without a shell) get the device's public key, its IPv4 and
// its IPv6 tunnel address as their last three arguments; they are set on the command line
// only, never through the control routes, so that no peer can make the simulator run
// programs.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "scheduler.h"
#include "simulator.h"
#include "web/http_server.h"

using namespace velmaro;

namespace {

int usage() {
    std::cerr << "usage: velmaro-simulator [--listen ADDRESS] [--port N] [--code CODE]... "
                 "[--code-ttl SECONDS] [--rotate-delay MS] [--max-devices N] [--no-control] "
                 "[--pair-hook PROGRAM [--pair-hook-arg ARG]...] "
                 "[--unpair-hook PROGRAM [--unpair-hook-arg ARG]...]\n";
    return 2;
}

bool number(const std::string& s, long& out) {
    char* end = nullptr;
    out = std::strtol(s.c_str(), &end, 10);
    return !s.empty() && *end == '\0' && out >= 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string address = "127.0.0.1";
    long port = 0;
    sim::Options options;
    std::vector<std::string> codes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-control") {
            options.control = false;
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        long n = 0;
        if (arg == "--listen")
            address = value;
        else if (arg == "--port" && number(value, port) && port <= 65535)
            continue;
        else if (arg == "--code")
            codes.push_back(value);
        else if (arg == "--code-ttl" && number(value, n))
            options.codeTtl = std::chrono::seconds(n);
        else if (arg == "--rotate-delay" && number(value, n))
            options.rotateDelay = std::chrono::milliseconds(n);
        else if (arg == "--max-devices" && number(value, n))
            options.maxDevices = static_cast<size_t>(n);
        else if (arg == "--pair-hook" && value.starts_with('/'))
            options.pairHook = {value};
        else if (arg == "--pair-hook-arg" && !options.pairHook.empty())
            options.pairHook.push_back(value);
        else if (arg == "--unpair-hook" && value.starts_with('/'))
            options.unpairHook = {value};
        else if (arg == "--unpair-hook-arg" && !options.unpairHook.empty())
            options.unpairHook.push_back(value);
        else
            return usage();
    }

    sim::Simulator simulator(options);
    for (const auto& c : codes)
        simulator.issueCode(c);
    HttpLimits limits;
    limits.idle = std::chrono::seconds(60);
    // The service reads whole bodies, and a fault's delay holds a reply as long as a test asks.
    limits.keptBody = limits.maxBody;
    limits.write = std::chrono::hours(1);
    auto server = HttpServer::listen(address, static_cast<uint16_t>(port), limits);
    if (!server) {
        std::cerr << "velmaro-simulator: " << server.error().text << "\n";
        return 1;
    }
    if (port == 0)
        std::cout << (*server)->port() << std::endl;

    sim::Scheduler scheduler;
    (*server)->serve(
        [&](HttpRequest req, HttpReply reply) {
            sim::Outcome out = simulator.handle(req);
            if (out.delay.count() <= 0)
                return reply(std::move(out.response));
            scheduler.at(sim::Scheduler::Clock::now() + out.delay,
                         [reply, response = std::move(out.response)]() mutable {
                             reply(std::move(response));
                         });
        },
        nullptr);
    return 0;
}
