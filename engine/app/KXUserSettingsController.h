#pragma once
// The engine's own settings screen, shown by the "settings" command as the only screen of the
// window: a grouped table of the engine preferences (configuration URLs and update mode, log
// settings) editing a working copy, which Done hands to the delegate and Cancel drops. The
// screen never closes itself; the delegate replaces the window's root screen.
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace kx {

class Dictionary;
class KXUserSettingsDelegate;

class KXUserSettingsController : public plat::ViewController,
                                 public plat::TableViewDataSource,
                                 public plat::TableViewDelegate {
    KX_DECLARE_CLASS(KXUserSettingsController)
public:
    // One row: its label key, its preference key, and for a choice row the values and the
    // keys of their names (empty for a text row).
    struct Row {
        const char* labelKey;
        const char* preferenceKey;
        std::vector<long> values;
        std::vector<const char*> nameKeys;
    };

    KXUserSettingsController();
    ~KXUserSettingsController() override;

    // Not retained.
    std::weak_ptr<KXUserSettingsDelegate> delegate;
    // Values handed in with the command; they win over the stored preferences.
    Ref<Dictionary> settings;
    // The values being edited, by preference key (made when the screen first appears).
    Ref<Dictionary> workingCopy;

    const Ref<plat::TableView>& tableView() const { return tableView_; }
    static const std::vector<std::vector<Row>>& sections();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    long numberOfSectionsInTableView(plat::TableView&) override;
    long tableViewNumberOfRowsInSection(plat::TableView&, long section) override;
    Ref<plat::TableViewCell> tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                            const plat::IndexPath& indexPath) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(plat::TableView&, long section) override;
    void tableViewDidSelectRowAtIndexPath(plat::TableView& table, const plat::IndexPath& indexPath) override;

    // The text a row shows for its value (cut to fit beside the label).
    std::string displayValueForRow(const Row& row) const;
    void done();
    void cancel();

private:
    Ref<plat::TableView> tableView_;
};

}  // namespace kx
