// Every road a resource comes by (a data source's feed, a row's picture, a configuration, a
// download kept on disk, an attachment) follows a public host's redirect only where the
// connection's address may go: a name that resolved to a public address when it was looked up
// and reaches this machine when connected to is refused on each.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/http/KXBodyBounds.h"
#include "engine/resources/KXLoadedResource.h"
#include "engine/resources/ResourceTestContext.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/net/HTTPReadStream.h"
#include "platform/net/HostAddress.h"
#include "support/ConsoleLogCapture.h"
#include "support/PublicHost.h"
#include "support/TestHTTPServer.h"

namespace {

using kx::KXBodyPurpose;
using kx::Value;
using resource_test::ResourceWorld;

TEST(ConnectedAddressRoads, APublicHostsRedirectReachesThisMachineOnNoRoad) {
    ResourceWorld world;
    plat::DeclaredWait ownWaits("the test loads synchronously, standing in for a worker");
    auto& server = ResourceWorld::server();
    kx_test::PublicHost host;
    ASSERT_NE(host.port(), 0) << "no listener on " << kx_test::PublicHost::kAddress;
    const std::string port = std::to_string(server.port());
    plat::setAddressSpaceOverrides({{kx_test::PublicHost::kAddress, plat::AddressSpace::Public}});
    plat::HTTPReadStream::setConnectAddresses({"rebound.test:" + port + ":127.0.0.1"});
    plat::setHostResolver([](const std::string& name) -> std::vector<std::string> {
        if (name == "rebound.test") return {"93.184.216.34"};
        return {};
    });
    const std::pair<const char*, KXBodyPurpose> roads[] = {
        {"resource", KXBodyPurpose::Resource},        {"feed", KXBodyPurpose::DataSource},
        {"picture", KXBodyPurpose::Image},            {"configuration", KXBodyPurpose::Configuration},
        {"kept", KXBodyPurpose::KeptDownload},
    };
    for (const auto& [name, purpose] : roads) {
        SCOPED_TRACE(name);
        const std::string target = "http://rebound.test:" + port + "/bytes?n=5&road=" + name;
        const std::string url = host.url(std::string("/start/") + name);
        host.redirect(std::string("/start/") + name, target);
        log_test::ConsoleLogCapture log;
        auto loaded = ResourceWorld::manager()->loadResourceDataForceReload(Value(url), true, purpose);
        EXPECT_FALSE(loaded && loaded->data.isData() && !loaded->data.data()->empty());
        EXPECT_EQ(log.count("Redirect refused: " + url + " to " + target), 1);
        EXPECT_EQ(server.requestsWith(std::string("road=") + name), 0);
    }
    plat::setHostResolver(nullptr);
    plat::HTTPReadStream::setConnectAddresses({});
    plat::setAddressSpaceOverrides({});
}

}  // namespace
