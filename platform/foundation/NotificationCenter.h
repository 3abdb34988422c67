#pragma once
// Delivers posted notifications synchronously, on the posting thread, to the observers
// registered for their name (or for every name) and their sender (or any sender).
//
// An observer is registered either through a Token, which removes it when destroyed, or for
// an observer object held weakly, which is removed when that object dies. Either way a removed
// observer is never called again: removal waits for calls in progress on other threads (a
// callback that removes itself or others while running is fine), and a post that started
// before the removal skips it.
#include <memory>
#include <string>
#include <string_view>
#include <functional>

#include "platform/foundation/Notification.h"
#include "platform/runtime/Value.h"

namespace plat {

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;
    struct Registration;
    struct State;

    // Keeps one registration alive; move-only.
    class Token {
    public:
        Token() = default;
        Token(Token&& other) noexcept;
        Token& operator=(Token&& other) noexcept;
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;
        ~Token();
        // Removes the registration now.
        void reset();
        explicit operator bool() const { return !registration_.expired(); }

    private:
        friend class NotificationCenter;
        Token(std::weak_ptr<State> center, std::weak_ptr<Registration> registration)
            : center_(std::move(center)), registration_(std::move(registration)) {}
        std::weak_ptr<State> center_;
        std::weak_ptr<Registration> registration_;
    };

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // An empty name observes every name; a null sender observes every sender.
    [[nodiscard]] Token addObserver(std::string name, const kx::Ref<kx::Object>& sender, Callback callback);
    // Registered for `observer`, which is held weakly and kept alive while its callback runs.
    void addObserver(const kx::Ref<kx::Object>& observer, std::string name,
                     const kx::Ref<kx::Object>& sender, Callback callback);
    // Removes every registration of `observer`, or those for one name (and sender).
    void removeObserver(const kx::Object& observer);
    void removeObserver(const kx::Object& observer, std::string_view name,
                        const kx::Ref<kx::Object>& sender = nullptr);

    void post(const Notification& notification);
    void post(std::string name, kx::Ref<kx::Object> object = nullptr,
              kx::Ref<kx::Dictionary> userInfo = nullptr);

private:
    std::shared_ptr<State> state_;
};

}  // namespace plat
