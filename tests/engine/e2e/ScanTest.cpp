// A scanned code kept as a setting of the configuration, and shown by the next launch of the
// same home through the settings macro.
#include <gmock/gmock.h>

#include "EndToEnd.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class Scan : public EndToEnd {};

TEST_F(Scan, AScannedCodeIsKeptAsASettingAndShownOnTheNextLaunch) {
    std::string bundle = makeBundle("scan");
    RunResult first = run(bundle,
                          "wait-for-screen\n"
                          "tap Scan\n"
                          "wait-for Cancel 60\n"
                          "scan org.iso.QRCode \"SEAT 14C\"\n"
                          "wait-for-action scanAndKeep 60\n"
                          "quit\n");
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_FALSE(first.has("still running")) << first.output;
    EXPECT_THAT(criticalLines(first), IsEmpty()) << first.output;
    EXPECT_THAT(actionResults(), ElementsAre("scan success", "keep success", "scanAndKeep success"));
    EXPECT_EQ(preference("kx_setting_scan_ticket").str(), "SEAT 14C");

    RunResult second = run(bundle,
                           "wait-for-screen\n"
                           "tree\n"
                           "quit\n");
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_THAT(second.lastTree(), HasSubstr("text=\"Ticket SEAT 14C\"")) << second.output;
    EXPECT_THAT(criticalLines(second), IsEmpty()) << second.output;
}

}  // namespace
}  // namespace e2e
