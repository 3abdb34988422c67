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

// A form's photo field, tapped by its label, offers the sources the device has (a choice only
// when it has both) and takes the picture picked.
TEST_F(Gallery, AFormsPhotoFieldOpensItsSourceAndTakesThePicturePicked) {
    const std::string photo = std::string(KX_FIXTURES_DIR) + "/editors/photo.png";
    struct Case {
        const char* device;  // the sources it has
        std::vector<std::string> options;
        std::string choose;  // the event script's lines between the tap and the pick
    } cases[] = {
        {"both", {}, "alert \"Choose Photo\"\n"},
        {"library", {"--no-camera"}, ""},
    };
    const std::string bundle = makeBundle("photoform");
    for (const Case& c : cases) {
        home = root + "/home-" + c.device;
        RunResult r = run(bundle,
                          "wait-for-screen\n"
                          "wait-for Picture\n"
                          "tap Picture\n" +
                              c.choose + "pick-image " + photo + "\n" +
                              "quit\n",
                          c.options);
        ASSERT_EQ(r.status, 0) << c.device << "\n" << r.output;
        EXPECT_THAT(criticalLines(r), IsEmpty()) << r.output;
        // The picture picked is the field's value: kept as a file for the field to show.
        std::vector<std::string> photos;
        for (const std::string& path : filesWritten()) {
            if (path.find("/photo-") != std::string::npos && path.ends_with(".jpg")) photos.push_back(path);
        }
        EXPECT_EQ(photos.size(), 1u) << c.device << "\n" << r.output;
    }
}

}  // namespace
}  // namespace e2e
