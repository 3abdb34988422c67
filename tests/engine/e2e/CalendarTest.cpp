// A calendar event and a reminder made by actions, kept in the device's calendar database.
#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "EndToEnd.h"

namespace e2e {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class Calendar : public EndToEnd {};

// Each action is waited for before the next tap, so both entries are made before the script quits
// and the database is read.
TEST_F(Calendar, AnEventAndAReminderAreKeptInTheCalendarDatabase) {
    std::string bundle = makeBundle("calendar");
    RunResult r = run(bundle,
                      "wait-for-screen\n"
                      "tap Plan\n"
                      "wait-for-action plan 60\n"
                      "tap Remind\n"
                      "wait-for-action remind 60\n"
                      "quit\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(r.has("still running")) << r.output;
    EXPECT_THAT(criticalLines(r), IsEmpty()) << r.output;
    EXPECT_THAT(actionResults(), ElementsAre("plan success", "remind success"));
    // Contains, not an exact list, because the run may write other files as well.
    EXPECT_THAT(filesWritten(), Contains("Library/Calendars/Calendar.plist"));

    std::ifstream in(home + "/Library/Calendars/Calendar.plist");
    std::stringstream text;
    text << in.rdbuf();
    // The file is searched as plain text, whatever its keys and order. If it could not be opened
    // the text is empty, and each of these checks fails.
    for (const char* kept : {"Standup", "Room 4", "Bring the numbers", "Water the plants", "The big ones first"})
        EXPECT_THAT(text.str(), HasSubstr(kept));
}

}  // namespace
}  // namespace e2e
