/*
 * Reads the PNG paths of the bundle's image folder when the view loads, and from then on computes
 * row count, row height and cells from that list and the per-row settings. A table row is one cell
 * holding several images, so the index path picks a row of the grid and the holder inside the cell
 * picks the image. Taps come back through the holder delegate and go on, like Cancel, to a weakly
 * held delegate, which may be gone by then.
 */
#include "engine/types/KXStockImageViewController.h"

#include <algorithm>
#include <filesystem>

#include "engine/foundation/KXHelpers.h"
#include "engine/screens/KXNavigationController.h"
#include "engine/types/KXImagePickerCell.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/Image.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ViewController.h"

namespace kx {

KX_CLASS(KXStockImageViewController, plat::ViewController) {
    c.method("cancel", &KXStockImageViewController::cancel);
}

namespace {

// A folder that can't be opened gives an empty list through the error code, not an exception. The
// suffix test is case-sensitive: a.png is listed, a.PNG is not. Directory order is unspecified,
// hence the sort.
std::vector<std::string> stockImagePaths() {
    std::vector<std::string> paths;
    std::filesystem::path folder = std::filesystem::path(plat::Bundle::mainBundle()->resourcePath()) / "Images";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.is_regular_file(ec) && entry.path().extension() == ".png") paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

KXStockImageViewController::KXStockImageViewController() = default;
KXStockImageViewController::~KXStockImageViewController() = default;

Ref<KXNavigationController> KXStockImageViewController::navController() {
    if (auto nav = navController_.lock()) return nav;
    // Kept only weakly, so the caller has to hold the result; once nobody does, the next call
    // builds a new stack.
    auto nav = KXNavigationController::withRootViewController(std::static_pointer_cast<plat::ViewController>(self()));
    navController_ = nav;
    return nav;
}

void KXStockImageViewController::loadView() {
    tableView_ = std::make_shared<plat::TableView>(plat::applicationFrame(), plat::TableViewStyle::Plain);
    tableView_->setSeparatorStyle(plat::TableViewCellSeparatorStyle::None);
    tableView_->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    auto me = std::static_pointer_cast<KXStockImageViewController>(self());
    tableView_->setDataSource(std::static_pointer_cast<plat::TableViewDataSource>(me));
    tableView_->setDelegate(std::static_pointer_cast<plat::TableViewDelegate>(me));
    setView(tableView_);
}

void KXStockImageViewController::viewDidLoad() {
    plat::ViewController::viewDidLoad();
    setTitle(localized("strStockImages"));
    Weak<KXStockImageViewController> weak = std::static_pointer_cast<KXStockImageViewController>(self());
    navigationItem()->setRightBarButtonItem(
        plat::BarButtonItem::withSystemItem(plat::BarButtonSystemItem::Cancel, [weak](plat::BarButtonItem&) {
            if (auto me = weak.lock()) me->cancel();
        }));
    // Replaces any list set before the view loaded, and must precede the reload, which counts rows
    // from it.
    imagePaths_ = stockImagePaths();
    tableView_->reloadData();
}

void KXStockImageViewController::cancel() {
    if (auto d = delegate()) d->stockImagePickerControllerDidCancel(*this);
}

long KXStockImageViewController::numberOfSectionsInTableView(plat::TableView& table) {
    const double n = double(std::max(1L, imagesPerRow));
    const double m = double(margin);
    // The width less n + 1 gaps is shared by n images, then one gap is added: 320 wide, 4 images,
    // margin 4 gives (320 - 20) / 4 + 4 = 79.
    table.setRowHeight((table.bounds().width() - (n + 1) * m) / n + m);
    return 1;
}

long KXStockImageViewController::tableViewNumberOfRowsInSection(plat::TableView&, long) {
    if (imagePaths_.empty()) return 0;
    // 10 images at 4 per row give 10 / 4 + 1 = 3 rows, the last holding two.
    return long(imagePaths_.size()) / std::max(1L, imagesPerRow) + 1;
}

Ref<plat::TableViewCell> KXStockImageViewController::tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                                                    const plat::IndexPath& indexPath) {
    Ref<plat::TableViewCell> reused = table.dequeueReusableCellWithIdentifier("MyIdentifier");
    auto cell = std::dynamic_pointer_cast<KXImagePickerCell>(reused);
    if (!cell) {
        cell = std::make_shared<KXImagePickerCell>(plat::TableViewCellStyle::Default, "MyIdentifier");
        cell->setImagesPerRow(imagesPerRow);
        cell->margin = margin;
    }
    auto me = std::static_pointer_cast<KXStockImageViewController>(self());
    for (long i = 0; i < imagesPerRow; ++i) {
        long k = indexPath.row * imagesPerRow + i;
        if (k < long(imagePaths_.size())) {
            cell->setImageAtIndex(plat::Image::fromFile(imagePaths_[std::size_t(k)]), i);
            cell->setImageHolderDelegateAtIndex(std::static_pointer_cast<KXImageHolderDelegate>(me), i);
        } else {
            // A recycled cell still carries its former row's images and delegates, so slots past
            // the end are cleared: with 10 images, row 2 fills slots 0 and 1 (k = 8, 9) and
            // empties the other two.
            cell->setImageAtIndex(nullptr, i);
            cell->setImageHolderDelegateAtIndex(nullptr, i);
        }
    }
    return cell;
}

void KXStockImageViewController::didTapImageHolder(KXImageHolder& holder) {
    holder.displaySelected = true;
    holder.refreshDisplay();
    if (auto d = delegate()) d->stockImagePickerControllerDidFinishPickingImage(*this, holder.image());
}

}  // namespace kx
