/*
 * Builds a grouped settings table from one fixed list of rows, which the table callbacks index
 * directly, so a row's label, key and choices have a single source. On the first appearance the
 * working copy is filled in three layers: a default for the row, then the stored preference, then
 * the value handed in with the command. Selecting a row pushes an editor bound to the working copy
 * through the row's preference key, and the table is reloaded when the screen appears again.
 * Nothing here writes to the user defaults: Done passes the working copy to the delegate, Cancel
 * just tells it that the user gave up.
 */
#include "engine/app/KXUserSettingsController.h"

#include <algorithm>

#include "engine/app/KXUserSettingsDelegate.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/types/KXDataTypeHelper.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Exception.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableViewCell.h"

namespace kx {

KX_CLASS(KXUserSettingsController, plat::ViewController) {}

namespace {

// These and the rows below are never destroyed: threads the application detached may read settings
// while static objects are torn down at exit.
const std::vector<long>& kTriState = *new std::vector<long>{-1, 0, 1};
// Runs parallel to the values above: entry i names value i. The values rise from -1 without gaps,
// so the name of a value sits at value + 1, and displayValueForRow relies on that.
const std::vector<const char*>& kTriStateNames = *new std::vector<const char*>{"plcDefault", "strNo", "strYes"};
const std::vector<long>& kLogLevels = *new std::vector<long>{-1, 0, 1, 2, 3};
// Must be as long as its value list, because the picker set-up walks the values and reads the name
// at the same index.
const std::vector<const char*>& kLogLevelNames = *new std::vector<const char*>{
    "plcDefault", "strNone", "strCritical", "strWarning", "strInfo"};
const std::vector<long>& kUpdateModes = *new std::vector<long>{-1, 0, 1, 2};
const std::vector<const char*>& kUpdateModeNames = *new std::vector<const char*>{
    "plcDefault", "strIfChanged", "strAlways", "strNever"};

// One title for each section, in the order of sections(). The header callback checks its index
// against sections() and not against this array, so a new section needs a title here as well.
const char* const kSectionTitles[] = {"strConfigurations", "strLogging"};

// This test decides a row's default, its display text and its kind of editor.
bool isChoice(const KXUserSettingsController::Row& row) { return !row.values.empty(); }

// A choice's value as an integer: numbers and texts of numbers count; anything else is the
// default (-1).
long choiceValue(const Value& v) {
    if (v.isNumber() || v.isBoolean()) return static_cast<long>(v.int64Value());
    // The whole text has to be a number: "2" gives 2, but "2x" is used up to one character of two
    // and falls through to -1. stol throws on text without digits and on overflow, and both end as
    // -1 too.
    if (v.isString() && !v.str().empty()) {
        try {
            std::size_t used = 0;
            long n = std::stol(v.str(), &used);
            if (used == v.str().size()) return n;
        } catch (...) {
        }
    }
    return -1;
}

}  // namespace

KXUserSettingsController::KXUserSettingsController() = default;
KXUserSettingsController::~KXUserSettingsController() = default;

const std::vector<std::vector<KXUserSettingsController::Row>>& KXUserSettingsController::sections() {
    // The outer index is the section and the inner one the row, in screen order. Built on the
    // first call and unchanged afterwards, so the callbacks can hold references to its rows.
    static const auto& rows = *new std::vector<std::vector<Row>>{
        {
            {"strMasterConfigUrl", "kx_master_configuration_url", {}, {}},
            {"strConfigUrl", "kx_configuration_url", {}, {}},
            {"strPushRegistrationUrl", "kx_push_registration_url", {}, {}},
            {"strNotificationUrl", "kx_notification_url", {}, {}},
            {"strUpdateMode", "kx_update_mode", kUpdateModes, kUpdateModeNames},
        },
        {
            {"strLogAnalyticsToConsole", "kx_log_analytics_to_console", kTriState, kTriStateNames},
            {"strLogConsoleLevel", "kx_log_console_level", kLogLevels, kLogLevelNames},
            {"strLogReportLevel", "kx_log_report_level", kLogLevels, kLogLevelNames},
        },
    };
    return rows;
}

void KXUserSettingsController::loadView() {
    // The base class makes its view first because the table takes its size from that view's
    // bounds; the table then takes its place as the screen's view.
    plat::ViewController::loadView();
    tableView_ = std::make_shared<plat::TableView>(view()->bounds(), plat::TableViewStyle::Grouped);
    tableView_->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    auto me = std::static_pointer_cast<KXUserSettingsController>(shared_from_this());
    tableView_->setDataSource(me);
    tableView_->setDelegate(me);
    setView(tableView_);
}

void KXUserSettingsController::viewDidLoad() {
    plat::ViewController::viewDidLoad();
    setTitle(localized("strSettings"));
    // The handlers hold the screen weakly: its own navigation item holds the buttons, so a strong
    // reference would close a cycle and keep the screen alive.
    std::weak_ptr<KXUserSettingsController> weak =
        std::static_pointer_cast<KXUserSettingsController>(shared_from_this());
    navigationItem()->setLeftBarButtonItem(plat::BarButtonItem::withSystemItem(
        plat::BarButtonSystemItem::Cancel, [weak](plat::BarButtonItem&) {
            if (auto me = weak.lock()) me->cancel();
        }));
    navigationItem()->setRightBarButtonItem(plat::BarButtonItem::withSystemItem(
        plat::BarButtonSystemItem::Done, [weak](plat::BarButtonItem&) {
            if (auto me = weak.lock()) me->done();
        }));
}

void KXUserSettingsController::viewWillAppear(bool animated) {
    plat::ViewController::viewWillAppear(animated);
    // Filling the copy a second time would throw away the edits made so far.
    if (workingCopy) {
        // Back from an editor: show what it wrote.
        if (tableView_) tableView_->reloadData();
        return;
    }
    workingCopy = Dictionary::make();
    auto prefs = plat::UserDefaults::standardUserDefaults();
    for (const auto& section : sections()) {
        for (const Row& row : section) {
            // The default goes in first so that the key is present with a fitting type even when
            // nothing is stored: -1 for a choice, empty text for a URL.
            workingCopy->setObjectForKey(isChoice(row) ? Value(-1) : Value(""), Value(row.preferenceKey));
            Value stored = prefs->objectForKey(row.preferenceKey);
            if (stored.isPresent()) workingCopy->setObjectForKey(stored, Value(row.preferenceKey));
        }
    }
    // The last layer wins: with 1 stored for "kx_update_mode" and 2 handed in, the copy holds 2. A
    // nil value is skipped and leaves the stored one in place. Keys that belong to no row are
    // copied too and reach the delegate with Done.
    if (settings) {
        for (const auto& [key, value] : *settings) {
            if (!value.isNil()) workingCopy->setObjectForKey(value, key);
        }
    }
    if (tableView_) tableView_->reloadData();
}

long KXUserSettingsController::numberOfSectionsInTableView(plat::TableView&) {
    return static_cast<long>(sections().size());
}

long KXUserSettingsController::tableViewNumberOfRowsInSection(plat::TableView&, long section) {
    // The vector is indexed without a check of its own, and a negative section would turn into a
    // huge unsigned index.
    if (section < 0 || section >= static_cast<long>(sections().size())) return 0;
    return static_cast<long>(sections()[section].size());
}

std::optional<std::string> KXUserSettingsController::tableViewTitleForHeaderInSection(plat::TableView&,
                                                                                       long section) {
    if (section < 0 || section >= static_cast<long>(sections().size())) return std::nullopt;
    return localized(kSectionTitles[section]);
}

std::string KXUserSettingsController::displayValueForRow(const Row& row) const {
    Value v = workingCopy ? workingCopy->objectForKey(row.preferenceKey) : Value();
    std::string value;
    if (isChoice(row)) {
        // Shifts the value to its name's index: -1 becomes 0, "plcDefault", and update mode 2
        // becomes 3, "strNever". A value beyond the list, such as 7, shows as empty text.
        long index = choiceValue(v) + 1;
        if (index >= 0 && index < static_cast<long>(row.nameKeys.size())) value = localized(row.nameKeys[index]);
    } else {
        value = v.isString() ? v.str() : v.isNil() ? std::string() : v.description();
    }
    const std::size_t labelLength = plat::utf16Length(localized(row.labelKey));
    const std::size_t valueLength = plat::utf16Length(value);
    // Up to 30 UTF-16 units fit for label and value together. With a label of 10 units, a value of
    // 25 is cut to 18 and three dots are added. A label of 26 would leave 2 units, so the floor of
    // 5 applies.
    if (labelLength + valueLength >= 31) {
        long keep = std::max(28 - static_cast<long>(labelLength), 5L);
        std::u16string units = plat::toUTF16(value);
        value = plat::fromUTF16(units.substr(0, static_cast<std::size_t>(keep))) + "...";
    }
    return value;
}

Ref<plat::TableViewCell> KXUserSettingsController::tableViewCellForRowAtIndexPath(plat::TableView& table,
                                                                                 const plat::IndexPath& indexPath) {
    // A reused cell may still carry another row's texts, so both labels are set again below
    // whichever way the cell was obtained.
    Ref<plat::TableViewCell> cell = table.dequeueReusableCellWithIdentifier("settingCell");
    if (!cell) cell = std::make_shared<plat::TableViewCell>(plat::TableViewCellStyle::Value1, "settingCell");
    cell->setAccessoryType(plat::TableViewCellAccessoryType::DisclosureIndicator);
    const Row& row = sections()[indexPath.section][indexPath.row];
    cell->textLabel()->setText(localized(row.labelKey));
    cell->detailTextLabel()->setText(displayValueForRow(row));
    return cell;
}

void KXUserSettingsController::tableViewDidSelectRowAtIndexPath(plat::TableView& table,
                                                                const plat::IndexPath& indexPath) {
    table.deselectRowAtIndexPathAnimated(indexPath, true);
    const Row& row = sections()[indexPath.section][indexPath.row];
    Ref<Object> made;
    if (isChoice(row)) {
        // Both kinds of editor receive the working copy itself, with the preference key as the
        // path into it, so an edit lands there and not in the stored preferences.
        made = KXDataTypeHelper::createPickViewControllerForObjectAtKeyPathWithFormatAndStyle(
            Value(workingCopy), row.preferenceKey, kKXTypeNumber_Integer, nullptr);
    } else {
        made = KXDataTypeHelper::createEditViewControllerForObjectAtKeyPathWithFormatAndStyle(
            Value(workingCopy), row.preferenceKey, kKXTypeText_SingleLine, nullptr);
    }
    auto editor = std::dynamic_pointer_cast<plat::ViewController>(made);
    if (!editor) return;
    if (isChoice(row)) {
        // Values and names are filled in step, since the picker can match them by position alone.
        Ref<Array> values = Array::make();
        Ref<Array> names = Array::make();
        for (std::size_t i = 0; i < row.values.size(); ++i) {
            values->addObject(Value(static_cast<std::int64_t>(row.values[i])));
            names->addObject(Value(localized(row.nameKeys[i])));
        }
        try {
            // Set by name because the picker is known here just as a view controller. If either
            // call throws, the editor is not pushed, as it would lack its choices.
            editor->setValueForKey(Value(values), "legalValues");
            editor->setValueForKey(Value(names), "legalDisplayValues");
        } catch (const Exception& e) {
            _KXLogVerbose(kKXLogCritical, "Unable to set the choices of %@: %@", Value(row.preferenceKey),
                          Value(e.reason()));
            return;
        }
    }
    editor->setTitle(localized(row.labelKey));
    if (auto navigation = navigationController()) navigation->pushViewControllerAnimated(editor, true);
}

void KXUserSettingsController::done() {
    // The delegate receives the working copy itself and not a duplicate; it is null if the screen
    // has not appeared yet. With the delegate gone, nothing happens.
    if (auto d = delegate.lock()) d->userDidSaveSettings(workingCopy);
}

void KXUserSettingsController::cancel() {
    if (auto d = delegate.lock()) d->userDidCancelSettings();
}

}  // namespace kx
