// A picture taken for a tapped row of a list and uploaded under that row's own name: the
// picker's image reaches the upload through the fetched-data source, and the row's fields
// reach its URL and file name.
#include <gmock/gmock.h>

#include "EndToEnd.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class Gallery : public EndToEnd {};

TEST_F(Gallery, APictureTakenForARowIsUploadedUnderThatRowsName) {
    std::string bundle = makeBundle("gallery");
    std::string photo = std::string(KX_FIXTURES_DIR) + "/editors/photo.png";
    RunResult r = run(bundle,
                      "wait-for-screen\n"
                      "wait-for Chen 60\n"
                      "tap \"Chen\"\n"
                      "pick-image " + photo + "\n"
                      "wait-for-action portrait 60\n"
                      "quit\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(r.has("still running")) << r.output;
    EXPECT_THAT(criticalLines(r), IsEmpty()) << r.output;
    EXPECT_THAT(actionResults(), ElementsAre("shoot success", "send success", "portrait success"));
    EXPECT_THAT(requestsReceived(),
                ElementsAre("GET /file?path=" + bundle + "/people.json", "POST /form?record=photo-p3"));

    kx::Value form = recorded("photo-p3");
    ASSERT_TRUE(form.isDictionary()) << r.output;
    kx::Ref<kx::Array> files = form.dictionary()->objectForKey("files").array();
    ASSERT_TRUE(files);
    ASSERT_EQ(files->count(), 1u);
    kx::Ref<kx::Dictionary> part = files->objectAtIndex(0).dictionary();
    EXPECT_EQ(part->objectForKey("filename").str(), "Chen.jpg");
    EXPECT_EQ(part->objectForKey("contentType").str(), "image/jpeg");
    // Base64 of a JPEG's first bytes (FF D8 FF): the picture was sent, not its name.
    EXPECT_EQ(part->objectForKey("base64").str().substr(0, 3), "/9j");
}

}  // namespace
}  // namespace e2e
