#pragma once
// A search field in a bar: the text field, an optional Cancel button at its right, and an
// optional row of scope buttons below it. The delegate hears the text change, the search key
// (return), the Cancel button and a change of scope. Created by name as "UISearchBar".
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace plat {

class Button;
class SearchBar;
class SegmentedControl;
class TextField;
class TextFieldDelegate;

// Every operation is optional.
class SearchBarDelegate {
public:
    virtual ~SearchBarDelegate() = default;
    virtual bool searchBarShouldBeginEditing(SearchBar&) { return true; }
    virtual bool searchBarShouldEndEditing(SearchBar&) { return true; }
    virtual void searchBarTextDidChange(SearchBar&, const std::string& /*text*/) {}
    virtual void searchBarSearchButtonClicked(SearchBar&) {}
    virtual void searchBarCancelButtonClicked(SearchBar&) {}
    virtual void searchBarSelectedScopeButtonIndexDidChange(SearchBar&, long /*scope*/) {}
};

class SearchBar : public View {
    KX_DECLARE_CLASS(SearchBar)

public:
    static constexpr double kHeight = 44;
    static constexpr double kScopeHeight = 32;

    SearchBar();
    explicit SearchBar(const Rect& frame);
    ~SearchBar() override;

    const std::string& text() const;
    // From code: the delegate is not told.
    void setText(std::string text);
    const std::string& placeholder() const;
    void setPlaceholder(std::string placeholder);

    bool showsCancelButton() const { return showsCancel_; }
    void setShowsCancelButton(bool shows);
    void setShowsCancelButtonAnimated(bool shows, bool) { setShowsCancelButton(shows); }

    const std::vector<std::string>& scopeButtonTitles() const { return scopes_; }
    void setScopeButtonTitles(std::vector<std::string> titles);
    long selectedScopeButtonIndex() const { return selectedScope_; }
    // From code: the delegate is not told.
    void setSelectedScopeButtonIndex(long index);
    bool showsScopeBar() const { return showsScopeBar_; }
    void setShowsScopeBar(bool shows);

    std::shared_ptr<SearchBarDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<SearchBarDelegate>& delegate) { delegate_ = delegate; }

    const std::optional<Color>& barTintColor() const { return barTint_; }
    void setBarTintColor(const std::optional<Color>& color);
    const std::optional<Color>& tintColor() const { return tint_; }
    void setTintColor(const std::optional<Color>& color);

    // ---- what the user does (the runner and the tests call these)
    // Begins editing when the delegate allows it; the text field becomes first responder.
    bool beginEditing();
    // Typing: the new text, then the delegate hears it.
    void userChangedText(const std::string& text);
    void userPressedSearch();
    void userPressedCancel();
    void userSelectedScope(long index);

    const kx::Ref<TextField>& textField() const { return field_; }
    const kx::Ref<Button>& cancelButton() const { return cancel_; }
    const kx::Ref<SegmentedControl>& scopeBar() const { return scopeBar_; }

    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;
    void didMoveToSuperview() override;
    void drawRect(const Rect& rect) override;

private:
    void setUp();
    void attachParts();
    void rebuildScopes();

    kx::Ref<TextField> field_;
    kx::Ref<Button> cancel_;
    kx::Ref<SegmentedControl> scopeBar_;
    bool showsCancel_ = false;
    std::vector<std::string> scopes_;
    long selectedScope_ = 0;
    bool showsScopeBar_ = false;
    std::optional<Color> barTint_;
    std::optional<Color> tint_;
    std::weak_ptr<SearchBarDelegate> delegate_;
    std::shared_ptr<TextFieldDelegate> fieldDelegate_;
};

}  // namespace plat
