#pragma once
// A service advertised on the local network by DNS service discovery. There is no multicast
// responder here: a published service joins a process-wide list of advertisements, which is
// what a browser on the network would find (the runner and tests read it to find the peer's
// port). A service is withdrawn when stopped or released.
#include <string>
#include <vector>

#include "platform/runtime/Class.h"

namespace plat {

class NetService : public kx::Object {
    KX_DECLARE_CLASS(NetService)
public:
    struct Advertisement {
        std::string domain;
        std::string type;
        std::string name;
        int port = 0;
    };

    NetService();
    // initWithDomain:type:name:port:
    NetService(std::string domain, std::string type, std::string name, int port);
    ~NetService() override;

    const std::string& domain() const { return advertisement_.domain; }
    const std::string& type() const { return advertisement_.type; }
    const std::string& name() const { return advertisement_.name; }
    int port() const { return advertisement_.port; }

    // Publishing again while published changes nothing.
    void publish();
    void stop();
    bool isPublished() const { return published_; }

    // What is advertised now, oldest first.
    static std::vector<Advertisement> published();
    // The advertisements of one service type ("_x._tcp.").
    static std::vector<Advertisement> publishedOfType(const std::string& type);

private:
    Advertisement advertisement_;
    bool published_ = false;
};

}  // namespace plat
