// The settings store: key forms, engine keys, secured values behind the marker, the batch
// operations, and prompts reading their persisted values. Secrets must never reach the
// preferences file or the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "StoreFixture.h"
#include "engine/config/KXPrompt.h"
#include "engine/foundation/KXKeychainUtils.h"
#include "platform/device/Keychain.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"

namespace lifecycle_test {
namespace {

using kx::Array;
using kx::Dictionary;

// The tests save, read and clear through store() and then look at the raw state behind it:
// preference entries through prefs(), keychain items through keychainItem() and console lines
// through log. Checking both sides shows where a value really went, not just that it can be read
// back.
class SettingsStore : public StoreFixture {
protected:
    // The keychain store becomes unreadable: every keychain operation fails.
    static void breakKeychain() {
        // An output stream does not create missing directories, and a test may break the keychain
        // before anything has been stored in it, so the folder is made first. Truncating replaces
        // whatever the file held.
        std::filesystem::create_directories(std::filesystem::path(plat::Keychain::path()).parent_path());
        std::ofstream(plat::Keychain::path(), std::ios::trunc) << "not a keychain";
    }
    // Reads the keychain directly, past the settings store. The username is the application id
    // that the fixture gives the delegate, and the service is the full preference key, such as
    // kx_setting_shop_pin, not the short key.
    static Value keychainItem(const std::string& service) {
        return kx::KXKeychainUtils::getPasswordForUsernameAndServiceName(Value("app1"), Value(service));
    }
};

// A per-configuration key is kx_setting_, the shown uid, an underscore and the short key; the
// shared form leaves the uid out. With no configuration shown, the uid's place is taken by the
// text (null), so saving still works and has an entry of its own.
TEST_F(SettingsStore, KeyFormsFollowTheShownConfigurationOrTheSharedForm) {
    struct Case {
        const char* shown;
        bool shared;
        const char* preferenceKey;
    } cases[] = {
        {"shop", false, "kx_setting_shop_count"},
        {"shop", true, "kx_setting_count"},
        {"", false, "kx_setting_(null)_count"},
        {"", true, "kx_setting_count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shown) + (c.shared ? " shared" : " per configuration"));
        // Each row also checks that the opposite form finds nothing, so entries from earlier rows
        // have to go. Without this the second row, shared with shop shown, would still find the
        // first row's kx_setting_shop_count when it reads the per-configuration form.
        prefs()->removeObjectForKey("kx_setting_shop_count");
        prefs()->removeObjectForKey("kx_setting_count");
        prefs()->removeObjectForKey("kx_setting_(null)_count");
        show(c.shown);
        EXPECT_TRUE(store().saveSettingValueForKeySharedUseKeychain(Value("7"), Value("count"), c.shared, false));
        EXPECT_EQ(prefs()->objectForKey(c.preferenceKey), Value("7"));
        EXPECT_EQ(store().getSettingValueForKeyShared(Value("count"), c.shared), Value("7"));
        EXPECT_TRUE(store().getSettingValueForKeyShared(Value("count"), !c.shared).isAbsent());
    }
    // Another configuration does not see the first one's values.
    show("shop");
    EXPECT_TRUE(store().saveSettingValueForKeySharedUseKeychain(Value("7"), Value("count"), false, false));
    // The read now looks for kx_setting_other_count, which nothing has written, while
    // kx_setting_shop_count still holds 7.
    show("other");
    EXPECT_TRUE(store().getSettingValueForKeyShared(Value("count"), false).isAbsent());
}

// An engine key is used as it stands, with no kx_setting_ prefix and whatever the shared flag
// says. Reads pass it through, while single and batch writes and clears refuse it and return
// false.
TEST_F(SettingsStore, EngineKeysAreReadButNeverWrittenOrCleared) {
    prefs()->setObjectForKey(Value(2), "kx_update_mode");
    EXPECT_FALSE(store().saveSettingValueForKeySharedUseKeychain(Value(1), Value("kx_update_mode"), false, false));
    // One refused key makes the whole call return false, yet the other entries are still written.
    // False from a batch therefore means that something was not stored, not that nothing was.
    EXPECT_FALSE(store().saveSettingsSharedUseKeychainForKeys(Dictionary::of({{"kx_update_mode", Value(0)}, {"color", "red"}}), true,
                                                 nullptr));
    EXPECT_FALSE(store().clearSettingValueForKeyShared(Value("kx_update_mode"), true));
    EXPECT_FALSE(store().clearSettingsForKeysShared(Array::of({Value("kx_update_mode")}), false));
    EXPECT_EQ(prefs()->objectForKey("kx_update_mode"), Value(2));
    EXPECT_EQ(store().getSettingValueForKeyShared(Value("kx_update_mode"), false), Value(2));
    // One line comes from the single save and one from the batch; the two clears below add up in
    // the same way.
    EXPECT_EQ(log.count("Attempt to set a system key rejected: kx_update_mode"), 2);
    EXPECT_EQ(log.count("Attempt to clear a system key rejected: kx_update_mode"), 2);
    // The rest of the batch is stored.
    EXPECT_EQ(prefs()->objectForKey("kx_setting_color"), Value("red"));
}

// A nil value is not a way to clear a setting: the save returns false and the earlier value stays.
// A nil key is refused even when the keychain is asked for, and reading with one gives an absent
// value.
TEST_F(SettingsStore, NilValuesAndKeysChangeNothing) {
    EXPECT_TRUE(store().saveSettingValueForKeySharedUseKeychain(Value("old"), Value("pin"), false, false));
    EXPECT_FALSE(store().saveSettingValueForKeySharedUseKeychain(Value(), Value("pin"), false, false));
    EXPECT_FALSE(store().saveSettingValueForKeySharedUseKeychain(Value("x"), Value(), false, true));
    EXPECT_EQ(store().getSettingValueForKeyShared(Value("pin"), false), Value("old"));
    EXPECT_TRUE(store().getSettingValueForKeyShared(Value(), false).isAbsent());
}

TEST_F(SettingsStore, SecuredValuesLeaveOnlyTheMarkerAndComeBackAsText) {
    // The number goes in as 42 and comes back as the text "42", so a caller that secures a value
    // which is not text gets a different type back. The preference entry holds only the marker,
    // which tells a later read to go to the keychain.
    EXPECT_TRUE(store().saveSettingValueForKeySharedUseKeychain(Value(42), Value("pin"), false, true));
    EXPECT_EQ(prefs()->objectForKey("kx_setting_shop_pin"), Value("[SECURED]"));
    EXPECT_EQ(keychainItem("kx_setting_shop_pin"), Value("42"));
    EXPECT_EQ(store().getSettingValueForKeyShared(Value("pin"), false), Value("42"));

    // A plain value that happens to read "[SECURED]" is looked up in the keychain (nothing there).
    EXPECT_TRUE(store().saveSettingValueForKeySharedUseKeychain(Value("[SECURED]"), Value("odd"), true, false));
    EXPECT_TRUE(store().getSettingValueForKeyShared(Value("odd"), true).isAbsent());

    // Clearing removes both the item and the entry.
    EXPECT_TRUE(store().clearSettingValueForKeyShared(Value("pin"), false));
    EXPECT_TRUE(prefs()->objectForKey("kx_setting_shop_pin").isAbsent());
    EXPECT_TRUE(keychainItem("kx_setting_shop_pin").isAbsent());
    // Clearing what is not there is no error.
    EXPECT_TRUE(store().clearSettingValueForKeyShared(Value("never"), false));
    // Neither the marker without a keychain item nor the clearing of a key that was never saved
    // leaves a [W] in the log.
    EXPECT_EQ(log.count("[W]"), 0) << log.all();
}

// The marker may replace an entry only after the keychain has taken the value. If it were written
// first, a failed store would lose the old value and leave a marker with nothing behind it.
TEST_F(SettingsStore, AFailedKeychainStoreKeepsTheOldEntryAndTellsTheCaller) {
    EXPECT_TRUE(store().saveSettingValueForKeySharedUseKeychain(Value("old"), Value("pin"), false, false));
    EXPECT_TRUE(store().saveSettingValueForKeySharedUseKeychain(Value("old-token"), Value("token"), false, false));
    breakKeychain();
    EXPECT_FALSE(store().saveSettingValueForKeySharedUseKeychain(Value("new-secret"), Value("pin"), false, true));
    EXPECT_EQ(prefs()->objectForKey("kx_setting_shop_pin"), Value("old"));
    EXPECT_EQ(log.count("Error storing item in keychain."), 1);

    // A batch stores what it can, keeps the refused value's previous entry and says so.
    EXPECT_FALSE(store().saveSettingsSharedUseKeychainForKeys(
        Dictionary::of({{"token", "batch-secret"}, {"color", "red"}}), false, Array::of({Value("token")})));
    EXPECT_EQ(prefs()->objectForKey("kx_setting_shop_token"), Value("old-token"));
    EXPECT_EQ(prefs()->objectForKey("kx_setting_shop_color"), Value("red"));
    EXPECT_EQ(log.count("Error storing item in keychain."), 2);
    // The same two lines are counted again with their [C] tag, so both failures, single and batch,
    // are logged with it.
    EXPECT_EQ(log.count("[C] Error storing item in keychain."), 2) << log.all();
    EXPECT_EQ(log.all().find("batch-secret"), std::string::npos);
    // A secured key that had no entry still gets none.
    EXPECT_FALSE(store().saveSettingsSharedUseKeychainForKeys(Dictionary::of({{"fresh", "s"}}), false,
                                                              Array::of({Value("fresh")})));
    EXPECT_TRUE(prefs()->objectForKey("kx_setting_shop_fresh").isAbsent());
    // A batch the keychain is not needed for succeeds.
    EXPECT_TRUE(store().saveSettingsSharedUseKeychainForKeys(Dictionary::of({{"color", "blue"}}), false, nullptr));
    // The secured entry written earlier, read through a refusing keychain below.
    prefs()->setObjectForKey(Value("[SECURED]"), "kx_setting_shop_token");

    // A failed keychain read is nil for a single read and nil for the whole batch.
    EXPECT_TRUE(store().getSettingValueForKeyShared(Value("token"), false).isAbsent());
    // The plain color entry is readable, but one failed keychain read discards the whole result.
    // Null therefore means failure, while keys that are merely not set give a dictionary without
    // them.
    EXPECT_EQ(store().getSettingsForKeysShared(Array::of({Value("color"), Value("token")}), false), nullptr);
    EXPECT_EQ(log.count("Error retrieving item from keychain."), 2);
    // Clearing goes on past a keychain error.
    EXPECT_TRUE(store().clearSettingValueForKeyShared(Value("token"), false));
    // The entry goes and the call returns true although the keychain deletion failed; only the log
    // tells of it.
    EXPECT_TRUE(prefs()->objectForKey("kx_setting_shop_token").isAbsent());
    EXPECT_EQ(log.count("Error deleting item from keychain."), 1);
}

TEST_F(SettingsStore, BatchesReadByFullPreferenceKeyAndClearInOneGo) {
    // An empty key list and a null one both give an empty dictionary, not null, which is kept for
    // a failed read.
    EXPECT_TRUE(store().getSettingsForKeysShared(Array::make(), false)->empty());
    EXPECT_TRUE(store().getSettingsForKeysShared(nullptr, false)->empty());
    // The list of keys to secure only selects among the values given. Naming "a" without a value
    // for it creates no entry and is no error.
    EXPECT_TRUE(store().saveSettingsSharedUseKeychainForKeys(Dictionary::make(), false, Array::of({Value("a")})));
    EXPECT_FALSE(prefs()->persistentDomain()->contains("kx_setting_shop_a"));

    EXPECT_TRUE(store().saveSettingsSharedUseKeychainForKeys(
        Dictionary::of({{"user", "ann"}, {"password", "pw-1"}, {"age", Value(30)}}), false, Array::of({Value("password")})));
    prefs()->setObjectForKey(Value(3), "kx_log_console_level");
    auto found = store().getSettingsForKeysShared(
        Array::of({Value("user"), Value("password"), Value("missing"), Value("kx_log_console_level")}), false);
    ASSERT_NE(found, nullptr);
    // Four keys are asked for and three come back, since "missing" is left out. The results are
    // filed under full preference keys, so a caller must look up kx_setting_shop_user, not user;
    // the engine key keeps its own name.
    EXPECT_EQ(found->count(), 3u);
    EXPECT_EQ(found->objectForKey("kx_setting_shop_user"), Value("ann"));
    EXPECT_EQ(found->objectForKey("kx_setting_shop_password"), Value("pw-1"));
    EXPECT_EQ(found->objectForKey("kx_log_console_level"), Value(3));

    EXPECT_TRUE(store().clearSettingsForKeysShared(Array::of({Value("user"), Value("password"), Value("age")}), false));
    EXPECT_TRUE(store().getSettingsForKeysShared(Array::of({Value("user"), Value("password"), Value("age")}), false)
                    ->empty());
    EXPECT_TRUE(keychainItem("kx_setting_shop_password").isAbsent());
}

TEST_F(SettingsStore, SecretsNeverReachThePreferencesFileOrTheLog) {
    log.clear();
    const char* secret = "Zq9-secret-Zq9";
    EXPECT_TRUE(store().saveSettingValueForKeySharedUseKeychain(Value(secret), Value("pin"), false, true));
    // Pin is secured in both the per-configuration and the shared form, so the prompt below finds
    // the secret whichever form it reads by default.
    EXPECT_TRUE(store().saveSettingValueForKeySharedUseKeychain(Value(secret), Value("pin"), true, true));
    EXPECT_TRUE(store().saveSettingsSharedUseKeychainForKeys(Dictionary::of({{"token", secret}}), false, Array::of({Value("token")})));
    EXPECT_EQ(store().getSettingValueForKeyShared(Value("pin"), false), Value(secret));
    EXPECT_EQ(store().getSettingsForKeysShared(Array::of({Value("token")}), false)->objectForKey("kx_setting_shop_token"),
              Value(secret));
    auto prompt = std::make_shared<kx::KXPrompt>();
    prompt->persistKey_ = "pin";
    prompt->persistInKeychain_ = true;
    EXPECT_EQ(prompt->getPersistedValue(), Value(secret));

    // Writes the preferences out, so that the search below sees what is on disk and not an earlier
    // state.
    EXPECT_TRUE(prefs()->synchronize());
    std::string onDisk = filesUnder(plat::ApplicationHome::preferencesDirectory());
    // Shows that the search really read the saved preferences. A missing folder gives an empty
    // string, in which the secret would be absent for the wrong reason.
    ASSERT_NE(onDisk.find("kx_setting_shop_pin"), std::string::npos);
    EXPECT_EQ(onDisk.find(secret), std::string::npos);
    EXPECT_NE(onDisk.find("[SECURED]"), std::string::npos);
    EXPECT_EQ(log.all().find(secret), std::string::npos) << log.all();
}

TEST_F(SettingsStore, PromptsReadTheirPersistedValueAndHideOnlyInModeOne) {
    EXPECT_TRUE(store().saveSettingValueForKeySharedUseKeychain(Value("ann"), Value("user"), false, false));
    EXPECT_TRUE(store().saveSettingValueForKeySharedUseKeychain(Value("red"), Value("color"), true, false));
    // A prompt can hide only when its mode is 1 and a persisted value is found. The third row
    // looks for user in the shared form, where nothing was saved, so it has no value and cannot
    // hide even in mode 1.
    struct Case {
        const char* key;
        bool shared;
        unsigned mode;
        Value persisted;
        bool canHide;
    } cases[] = {
        {"user", false, 1, Value("ann"), true},
        {"user", false, 0, Value("ann"), false},
        {"user", true, 1, Value(), false},
        {"color", true, 1, Value("red"), true},
        {"", false, 1, Value(), false},
        {"missing", false, 1, Value(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " mode " + std::to_string(c.mode));
        auto prompt = std::make_shared<kx::KXPrompt>();
        // For the row with an empty key, persistKey_ is left unset, which covers a prompt that
        // persists nothing.
        if (*c.key) prompt->persistKey_ = c.key;
        prompt->persistShared_ = c.shared;
        prompt->persistMode_ = c.mode;
        EXPECT_EQ(prompt->getPersistedValue(), c.persisted);
        EXPECT_EQ(prompt->canHide(), c.canHide);
    }
}

}  // namespace
}  // namespace lifecycle_test
