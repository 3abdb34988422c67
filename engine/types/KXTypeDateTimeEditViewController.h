#pragma once
// The date-time editor: the value's display text in the editor row and the platform's date
// picker at the bottom of the screen, in the mode the format asks for (date, time or both).
// Save writes the picker's date, first adjusted for the format.
#include "engine/types/KXTypeEditViewController.h"

namespace plat {
class DatePicker;
}

namespace kx {

class KXTypeDateTimeEditViewController : public KXTypeEditViewController {
    KX_DECLARE_CLASS(KXTypeDateTimeEditViewController)

public:
    KXTypeDateTimeEditViewController();
    ~KXTypeDateTimeEditViewController() override;

    Ref<plat::DatePicker> datePickerView_;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void saveEdits() override;
    // The picker turned: the editor row shows the new date.
    void valueChanged();
};

}  // namespace kx
