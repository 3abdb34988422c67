/*
 * Combines a text field, a Cancel button and an optional row of scope segments into one search
 * control, and passes what the user does on to the bar's delegate. The field reports through a
 * small delegate object and an editing action, the button and segments through actions. The chosen
 * scope is held in selectedScope_, so it outlasts the segmented control, which rebuildScopes
 * discards and creates anew. Subviews are created early but attached later, by attachParts, which
 * several entry points call.
 */
#include "platform/ui/SearchBar.h"

#include "platform/graphics/GraphicsContext.h"
#include "platform/ui/Button.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TextField.h"

namespace plat {

KX_CLASS_NAMED(SearchBar, "UISearchBar", View) {
    c.accessor("showsCancelButton", &SearchBar::showsCancelButton, &SearchBar::setShowsCancelButton);
    c.accessor("showsScopeBar", &SearchBar::showsScopeBar, &SearchBar::setShowsScopeBar);
    c.accessor("selectedScopeButtonIndex", &SearchBar::selectedScopeButtonIndex,
               &SearchBar::setSelectedScopeButtonIndex);
}

namespace {
// The field's own delegate: the return key is the search button.
struct FieldDelegate : TextFieldDelegate {
    // The plain pointer relies on the bar's destructor, which detaches this object from the field
    // before the bar is gone.
    explicit FieldDelegate(SearchBar* bar) : bar(bar) {}
    SearchBar* bar;
    bool textFieldShouldBeginEditing(TextField&) override {
        auto d = bar->delegate();
        // With no delegate set, editing is allowed to begin; the same holds for ending it.
        return !d || d->searchBarShouldBeginEditing(*bar);
    }
    bool textFieldShouldEndEditing(TextField&) override {
        auto d = bar->delegate();
        return !d || d->searchBarShouldEndEditing(*bar);
    }
    bool textFieldShouldReturn(TextField&) override {
        bar->userPressedSearch();
        // The key press has been handled as a search, so the field is told not to act on it.
        return false;
    }
};
}  // namespace

SearchBar::SearchBar() : SearchBar(Rect{0, 0, 320, kHeight}) {}

SearchBar::SearchBar(const Rect& frame) : View(frame) { setUp(); }

SearchBar::~SearchBar() {
    // The field is shared and may outlive the bar if something else holds it; it must not reach
    // the bar through its delegate afterwards.
    if (field_) field_->setDelegate(nullptr);
}

void SearchBar::setUp() {
    field_ = std::make_shared<TextField>(Rect{});
    field_->setBorderStyle(TextBorderStyle::RoundedRect);
    auto fieldDelegate = std::make_shared<FieldDelegate>(this);
    field_->setDelegate(fieldDelegate);
    // The field keeps only a weak link to its delegate; the bar keeps it alive.
    fieldDelegate_ = fieldDelegate;
    field_->addAction(
        [this](Control&, Event*) {
            if (auto d = delegate()) d->searchBarTextDidChange(*this, field_->text());
        },
        ControlEventEditingChanged);
    cancel_ = Button::buttonWithType(ButtonType::Custom);
    cancel_->setTitleForState(std::string("Cancel"), ControlStateNormal);
    cancel_->setHidden(true);
    cancel_->addAction([this](Control&, Event*) { userPressedCancel(); }, ControlEventTouchUpInside);
    setNeedsLayout();
}

// A view under construction is not yet owned, so it cannot be a superview: the field and the
// Cancel button join the bar once it is owned (placed in a view, laid out or given scopes).
void SearchBar::attachParts() {
    // The superview checks make repeated calls harmless. The field goes in at index 0, beneath the
    // other subviews.
    if (field_->superview().get() != this) insertSubviewAtIndex(field_, 0);
    if (cancel_->superview().get() != this) addSubview(cancel_);
}

void SearchBar::didMoveToSuperview() {
    View::didMoveToSuperview();
    attachParts();
}

// The field holds the text and placeholder; the bar keeps no copy of either.
const std::string& SearchBar::text() const { return field_->text(); }
void SearchBar::setText(std::string text) { field_->setText(std::move(text)); }
const std::string& SearchBar::placeholder() const { return field_->placeholder(); }
void SearchBar::setPlaceholder(std::string placeholder) { field_->setPlaceholder(std::move(placeholder)); }

void SearchBar::setShowsCancelButton(bool shows) {
    if (shows == showsCancel_) return;
    showsCancel_ = shows;
    cancel_->setHidden(!shows);
    setNeedsLayout();
}

void SearchBar::setScopeButtonTitles(std::vector<std::string> titles) {
    scopes_ = std::move(titles);
    // A selection that still fits the new list is kept. With index 3 selected, a change to two
    // titles resets it to 0.
    if (selectedScope_ >= static_cast<long>(scopes_.size())) selectedScope_ = 0;
    rebuildScopes();
}

void SearchBar::setSelectedScopeButtonIndex(long index) {
    // An index outside the titles is ignored, so titles must be set before a selection other than
    // the initial one.
    if (index < 0 || index >= static_cast<long>(scopes_.size())) return;
    // Stored before the control is updated: if the control reports the change, the handler in
    // rebuildScopes finds the same index and does not tell the delegate.
    selectedScope_ = index;
    if (scopeBar_) scopeBar_->setSelectedSegmentIndex(index);
}

void SearchBar::setShowsScopeBar(bool shows) {
    if (shows == showsScopeBar_) return;
    showsScopeBar_ = shows;
    rebuildScopes();
}

// Replaces the segmented control outright rather than editing it. Afterwards scopeBar_ is null
// unless the scope bar is switched on and has titles, which is why the other methods test it
// before use.
void SearchBar::rebuildScopes() {
    attachParts();
    if (scopeBar_) {
        scopeBar_->removeFromSuperview();
        scopeBar_.reset();
    }
    if (showsScopeBar_ && !scopes_.empty()) {
        std::vector<kx::Value> items(scopes_.begin(), scopes_.end());
        scopeBar_ = std::make_shared<SegmentedControl>(items);
        // Selected before the action is added, so restoring the selection is not reported as a
        // choice by the user.
        scopeBar_->setSelectedSegmentIndex(selectedScope_);
        scopeBar_->addAction(
            [this](Control&, Event*) {
                long index = scopeBar_->selectedSegmentIndex();
                if (index == selectedScope_) return;
                // Updated before the delegate is called, so selectedScopeButtonIndex agrees with
                // the index passed to it.
                selectedScope_ = index;
                if (auto d = delegate()) d->searchBarSelectedScopeButtonIndexDidChange(*this, index);
            },
            ControlEventValueChanged);
        addSubview(scopeBar_);
    }
    setNeedsLayout();
}

void SearchBar::setBarTintColor(const std::optional<Color>& color) {
    barTint_ = color;
    setNeedsDisplay();
}

void SearchBar::setTintColor(const std::optional<Color>& color) {
    tint_ = color;
    if (scopeBar_) scopeBar_->setTintColor(color);
    setNeedsDisplay();
}

bool SearchBar::beginEditing() { return field_->becomeFirstResponder(); }

// Performs a user's edit from code: unlike setText, it reports the new text to the delegate
// itself.
void SearchBar::userChangedText(const std::string& text) {
    field_->setText(text);
    if (auto d = delegate()) d->searchBarTextDidChange(*this, text);
}

void SearchBar::userPressedSearch() {
    if (auto d = delegate()) d->searchBarSearchButtonClicked(*this);
}

// The bar only reports the press; its text and editing state are left for the delegate to change.
void SearchBar::userPressedCancel() {
    if (auto d = delegate()) d->searchBarCancelButtonClicked(*this);
}

// Selecting the current scope again counts as no change, so the delegate is not called for it.
void SearchBar::userSelectedScope(long index) {
    if (index < 0 || index >= static_cast<long>(scopes_.size()) || index == selectedScope_) return;
    selectedScope_ = index;
    if (scopeBar_) scopeBar_->setSelectedSegmentIndex(index);
    if (auto d = delegate()) d->searchBarSelectedScopeButtonIndexDidChange(*this, index);
}

// The proposed height is ignored. A width that is not positive falls back to the current width,
// then to 320. The scope row adds its height plus 8 points when it exists.
Size SearchBar::sizeThatFits(Size size) const {
    double width = size.width > 0 ? size.width : bounds().size.width;
    return {width > 0 ? width : 320, kHeight + (scopeBar_ ? kScopeHeight + 8 : 0)};
}

void SearchBar::layoutSubviews() {
    attachParts();
    Rect b = bounds();
    constexpr double margin = 8, cancelWidth = 60;
    // At width 320 the field gets 320 - 16 = 304, or 304 - 68 = 236 beside the Cancel button. It
    // then ends at 244 and the button starts at 252, a gap of one margin.
    double fieldWidth = b.size.width - 2 * margin - (showsCancel_ ? cancelWidth + margin : 0);
    // A bar narrower than its margins and button would give a negative width, so it stops at zero.
    field_->setFrame(Rect{margin, 7, std::max(0.0, fieldWidth), 30});
    cancel_->setFrame(Rect{b.size.width - margin - cancelWidth, 7, cancelWidth, 30});
    if (scopeBar_) scopeBar_->setFrame(Rect{margin, kHeight, std::max(0.0, b.size.width - 2 * margin), kScopeHeight});
}

void SearchBar::drawRect(const Rect&) {
    GraphicsContext* ctx = currentContext();
    if (!ctx) return;
    // Saving and restoring the state keeps the fill colour from carrying over into later drawing.
    ctx->saveGState();
    ctx->setFillColor(barTint_.value_or(Color::white(0.9)));
    ctx->fillRect(bounds());
    ctx->restoreGState();
}

}  // namespace plat
