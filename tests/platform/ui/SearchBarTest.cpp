// The search bar: made on its own (not yet owned by anything), then placed, it carries its text
// field and Cancel button, and its scope buttons report the chosen scope to the delegate.
#include <gtest/gtest.h>

#include "UiFixture.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TextField.h"

namespace plat::test {
namespace {

class ScopeDelegate : public SearchBarDelegate {
public:
    long scope = -1;
    void searchBarSelectedScopeButtonIndexDidChange(SearchBar&, long s) override { scope = s; }
};

TEST_F(UiTest, ASearchBarIsMadeAloneAndCarriesItsPartsOncePlaced) {
    auto bar = std::make_shared<SearchBar>(Rect::zero());
    bar->setText("abc");
    bar->setShowsCancelButton(true);
    bar->setScopeButtonTitles({"Any", "Name"});
    bar->setShowsScopeBar(true);
    Size size = bar->sizeThatFits(Size{0, 0});
    bar->setFrame(Rect(0, 0, size.width, size.height));
    window->addSubview(bar);
    turn();
    int fields = 0;
    for (const auto& v : bar->subviews()) fields += std::dynamic_pointer_cast<TextField>(v) ? 1 : 0;
    EXPECT_EQ(fields, 1);
    EXPECT_EQ(bar->text(), "abc");
    ASSERT_TRUE(bar->scopeBar());
    EXPECT_EQ(bar->scopeBar()->superview(), bar);
    auto delegate = std::make_shared<ScopeDelegate>();
    bar->setDelegate(delegate);
    bar->userSelectedScope(1);
    EXPECT_EQ(delegate->scope, 1);
}

}  // namespace
}  // namespace plat::test
