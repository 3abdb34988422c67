#pragma once
// Generic-password items, kept in "Library/Keychain" in the application's home (mode 0600,
// apart from the preferences). An item is addressed by service and account and may carry no
// data. Safe across threads and across processes sharing the home; every change rewrites
// the file atomically. Reading needs no write access to the home. A store another process holds is waited for only within the bound of
// ProcessLockWait.h (short on the main thread), and the operation then answers kBusy. Results
// are the platform's status codes.
#include <optional>
#include <string>

#include "platform/runtime/Value.h"

namespace plat {

struct KeychainItem {
    std::string service;
    std::string account;
    std::string label;
    std::optional<kx::Data> data;
};

// Fields left empty match any item.
struct KeychainQuery {
    std::optional<std::string> service;
    std::optional<std::string> account;
    std::optional<std::string> label;
};

class Keychain {
public:
    static constexpr int kSuccess = 0;
    static constexpr int kItemNotFound = -25300;
    static constexpr int kDuplicateItem = -25299;
    static constexpr int kParam = -50;
    static constexpr int kIO = -36;           // the store cannot be read or written
    static constexpr int kDecode = -26275;    // the store's file is not in our format
    static constexpr int kBusy = -25291;      // another process held the store past the wait's bound

    // kDuplicateItem when an item with the same service and account exists.
    [[nodiscard]] static int add(const KeychainItem& item);
    // The first matching item (in the order items were added).
    static int copyMatching(const KeychainQuery& query, KeychainItem* item = nullptr);
    // Replaces the data of every matching item.
    [[nodiscard]] static int update(const KeychainQuery& query, std::optional<kx::Data> data);
    // Removes every matching item.
    [[nodiscard]] static int remove(const KeychainQuery& query);
    // Removes every matching item and adds `item`, as one change: nobody sees the store between
    // the two, and a failure leaves it as it was.
    [[nodiscard]] static int replace(const KeychainQuery& query, const KeychainItem& item);

    static std::string path();
    // Why the last operation on this thread that answered kIO could not read or write the
    // store: the system's reason with the file it concerns ("" when none was given).
    static std::string lastFailure();
};

}  // namespace plat
