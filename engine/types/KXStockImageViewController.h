#pragma once
// The chooser of the stock images that ship in the bundle's "Images" folder: a grid of
// thumbnails, a number per row, made of KXImagePickerCell rows. A tap on an image hands it to
// the delegate; Cancel tells the delegate too. It is shown as the root of a navigation stack of
// its own.
#include <memory>
#include <string>
#include <vector>

#include "engine/ui/KXImageHolder.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace plat {
class Image;
}

namespace kx {

class KXNavigationController;
class KXStockImageViewController;

class KXStockImagePickerDelegate {
public:
    virtual ~KXStockImagePickerDelegate() = default;
    virtual void stockImagePickerControllerDidFinishPickingImage(KXStockImageViewController&, const Ref<plat::Image>&) {}
    virtual void stockImagePickerControllerDidCancel(KXStockImageViewController&) {}
};

class KXStockImageViewController : public plat::ViewController,
                                   public plat::TableViewDataSource,
                                   public plat::TableViewDelegate,
                                   public KXImageHolderDelegate {
    KX_DECLARE_CLASS(KXStockImageViewController)

public:
    KXStockImageViewController();
    ~KXStockImageViewController() override;

    long imagesPerRow = 4;
    long margin = 4;
    const std::vector<std::string>& imagePaths() const { return imagePaths_; }
    void setImagePaths(std::vector<std::string> paths) { imagePaths_ = std::move(paths); }
    const Ref<plat::TableView>& tableView() const { return tableView_; }

    // Not retained.
    std::shared_ptr<KXStockImagePickerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<KXStockImagePickerDelegate>& d) { delegate_ = d; }

    // The navigation stack whose root is the chooser, made on first use; whoever shows the
    // chooser keeps it (the chooser only refers to it).
    Ref<KXNavigationController> navController();

    void loadView() override;
    void viewDidLoad() override;
    void cancel();

    // ---- table
    long numberOfSectionsInTableView(plat::TableView& table) override;
    long tableViewNumberOfRowsInSection(plat::TableView& table, long section) override;
    Ref<plat::TableViewCell> tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                            const plat::IndexPath& indexPath) override;
    std::optional<plat::IndexPath> tableViewWillSelectRowAtIndexPath(plat::TableView&, const plat::IndexPath&) override {
        return std::nullopt;
    }

    void didTapImageHolder(KXImageHolder& holder) override;

private:
    std::vector<std::string> imagePaths_;
    Ref<plat::TableView> tableView_;
    Weak<KXNavigationController> navController_;
    std::weak_ptr<KXStockImagePickerDelegate> delegate_;
};

}  // namespace kx
