// Persistent pasteboards live in the application home's folder, so that runs and tests with
// homes of their own never see (or clobber) each other's boards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/foundation/ApplicationHome.h"
#include "platform/ui/Pasteboard.h"

namespace {

std::string makeHome() {
    // mkdtemp replaces the six X's in place, so it needs the writable buffer of a string and not a
    // literal. Its result points into that buffer and is copied into the returned string before
    // the buffer goes away.
    std::string pattern = (std::filesystem::temp_directory_path() / "kx-board-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

TEST(Pasteboard, PersistentBoardsBelongToTheirHome) {
    // A folder fixed this way would serve both homes, so the test could not hold. An empty value
    // counts as not set.
    if (const char* fixed = std::getenv("KX_PASTEBOARD_DIR"); fixed && *fixed) GTEST_SKIP() << "folder fixed by the environment";
    std::string a = makeHome();
    std::string b = makeHome();
    plat::ApplicationHome::setRoot(a);
    auto board = plat::Pasteboard::withName("shared.board", true);
    board->setPersistent(true);
    ASSERT_TRUE(board->setDataForType(kx::Data::fromString("from a"), "text"));
    EXPECT_TRUE(std::filesystem::exists(a + "/Pasteboards"));

    plat::ApplicationHome::setRoot(b);
    // The same name already has a board under the first home, so finding one here would mean the
    // two homes share storage.
    EXPECT_EQ(plat::Pasteboard::withName("shared.board", false), nullptr);
    auto other = plat::Pasteboard::withName("shared.board", true);
    other->setPersistent(true);
    ASSERT_TRUE(other->setDataForType(kx::Data::fromString("from b"), "text"));

    // Going back after the second home wrote under the same name and type shows that its write did
    // not replace the first text.
    plat::ApplicationHome::setRoot(a);
    auto again = plat::Pasteboard::withName("shared.board", false);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->dataForType("text"), kx::Data::fromString("from a"));

    // The root is static state that outlives this test, so it is reset before the folders it
    // pointed to are removed.
    plat::ApplicationHome::setRoot("");
    std::filesystem::remove_all(a);
    std::filesystem::remove_all(b);
}

}  // namespace
