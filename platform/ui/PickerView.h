#pragma once
// The spinning picker: one wheel (component) per column, each a list of rows whose titles the
// delegate gives; the data source tells how many. A selected row per component sits under the
// selection indicator. Selecting from code tells nobody; the user turning a wheel to a row (here
// pickRowInComponent, which the runner and tests call) selects it and tells the delegate. The
// picture shows each wheel's selected title. Created by name as "UIPickerView".
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace plat {

class Label;
class PickerView;

class PickerViewDataSource {
public:
    virtual ~PickerViewDataSource() = default;
    virtual long numberOfComponentsInPickerView(PickerView&) = 0;
    virtual long pickerViewNumberOfRowsInComponent(PickerView&, long component) = 0;
};

class PickerViewDelegate {
public:
    virtual ~PickerViewDelegate() = default;
    virtual std::optional<std::string> pickerViewTitleForRowForComponent(PickerView&, long, long) { return std::nullopt; }
    // Below 0: the components share the width.
    virtual double pickerViewWidthForComponent(PickerView&, long) { return -1; }
    virtual void pickerViewDidSelectRowInComponent(PickerView&, long, long) {}
};

class PickerView : public View {
    KX_DECLARE_CLASS(PickerView)
public:
    static constexpr Size kSize{320, 216};

    PickerView();
    explicit PickerView(const Rect& frame);
    ~PickerView() override;

    // Neither is retained.
    std::shared_ptr<PickerViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(const std::shared_ptr<PickerViewDataSource>& d);
    std::shared_ptr<PickerViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<PickerViewDelegate>& d);
    bool showsSelectionIndicator() const { return showsSelectionIndicator_; }
    void setShowsSelectionIndicator(bool on) { showsSelectionIndicator_ = on; }

    long numberOfComponents();
    long numberOfRowsInComponent(long component);
    // Asks the data source again; selections beyond the new row counts are dropped.
    void reloadAllComponents();
    void reloadComponent(long component);
    // -1 when nothing is selected in the component.
    long selectedRowInComponent(long component) const;
    // From code: nobody is told. A row out of range is ignored.
    void selectRowInComponentAnimated(long row, long component, bool animated);
    // The user turns the wheel to the row: selects it and tells the delegate; false when the
    // component or row does not exist.
    bool pickRowInComponent(long row, long component);
    // The delegate's title of a row (empty when it gives none).
    std::string titleForRowInComponent(long row, long component);
    // The width of a component as the delegate gives it (or the shared width).
    double widthForComponent(long component);

    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;

private:
    void refreshLabels();

    std::weak_ptr<PickerViewDataSource> dataSource_;
    std::weak_ptr<PickerViewDelegate> delegate_;
    bool showsSelectionIndicator_ = false;
    std::vector<long> selected_;
    std::vector<kx::Ref<Label>> labels_;
};

}  // namespace plat
