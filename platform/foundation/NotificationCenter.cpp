/*
 * Delivers notifications synchronously, on the posting thread, to the registrations that match by
 * name and sender. State holds the list under one mutex, and each Registration has its own mutex
 * that tracks the threads inside its callback. Removal has two steps in this order: take() drops
 * the entry from the list, then remove() bars new calls and waits for those running on other
 * threads. post() copies the matching entries and calls them with neither mutex held, so callbacks
 * may themselves post, add or remove.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/Condition.h"
#include "platform/runtime/Lock.h"
#include "platform/runtime/Object.h"

namespace plat {

struct NotificationCenter::Registration {
    std::string name;
    bool anySender = true;
    kx::Weak<kx::Object> sender;
    bool hasObserver = false;
    kx::Weak<kx::Object> observer;
    // The observer's address, compared and never dereferenced, so removal needs no lock on the
    // weak reference.
    const kx::Object* observerKey = nullptr;
    Callback callback;

    plat::Mutex mutex;
    plat::Condition idle{"an observer's callback running on another thread"};
    bool removed = false;
    // A thread stands here once for each call it is inside: a callback that posts again and
    // reaches itself is listed twice.
    std::vector<std::thread::id> callers;  // threads inside the callback right now

    bool matches(const Notification& n) const {
        if (!name.empty() && name != n.name()) return false;
        if (anySender) return true;
        // Compared by owner, so a new object at a dead sender's address is not taken for it.
        const auto& object = n.object();
        // A notification without an object reaches only registrations for any sender.
        return object && !sender.owner_before(object) && !object.owner_before(sender);
    }

    // The check and the entry in callers share one lock, so remove() either finds this thread
    // listed or has already made it turn back.
    bool enter() {
        std::lock_guard lock(mutex);
        if (removed) return false;
        callers.push_back(std::this_thread::get_id());
        return true;
    }

    void leave() {
        std::lock_guard lock(mutex);
        // Takes out one entry only, so the end of a nested call leaves the outer call still
        // listed.
        auto it = std::find(callers.begin(), callers.end(), std::this_thread::get_id());
        if (it != callers.end()) callers.erase(it);
        idle.notify_all();
    }

    // After this returns the callback is not running on any other thread and never starts
    // again. Calls on this thread (a callback removing itself) are not waited for.
    void remove() {
        // The caller must hold no lock that the callback needs, or the wait below cannot end.
        std::unique_lock lock(mutex);
        // Set before the wait, which gives up the mutex: otherwise new calls could enter in the
        // meantime and prolong it.
        removed = true;
        auto me = std::this_thread::get_id();
        auto idleElsewhere = [&] {
            return std::all_of(callers.begin(), callers.end(), [&](std::thread::id id) { return id == me; });
        };
        // Waits only while another thread is inside the callback, which is rare.
        if (!idleElsewhere()) idle.wait(lock, idleElsewhere);
    }
};

struct NotificationCenter::State {
    plat::Mutex mutex;
    std::vector<std::shared_ptr<Registration>> registrations;

    void add(std::shared_ptr<Registration> r) {
        std::lock_guard lock(mutex);
        registrations.push_back(std::move(r));
    }

    // Takes out the registrations `pick` selects; the caller then removes them.
    template <class Pred>
    std::vector<std::shared_ptr<Registration>> take(Pred pick) {
        // The entries are handed back rather than removed here, because remove() may wait for a
        // callback that itself needs this mutex to add, remove or post.
        std::vector<std::shared_ptr<Registration>> taken;
        std::lock_guard lock(mutex);
        for (auto it = registrations.begin(); it != registrations.end();) {
            if (pick(**it)) {
                taken.push_back(std::move(*it));
                it = registrations.erase(it);
            } else {
                ++it;
            }
        }
        return taken;
    }
};

// ---- token

NotificationCenter::Token::Token(Token&& other) noexcept
    : center_(std::move(other.center_)), registration_(std::move(other.registration_)) {}

NotificationCenter::Token& NotificationCenter::Token::operator=(Token&& other) noexcept {
    if (this != &other) {
        // The old registration is ended first, including the wait for its running callback, before
        // the other token's is taken over.
        reset();
        center_ = std::move(other.center_);
        registration_ = std::move(other.registration_);
    }
    return *this;
}

NotificationCenter::Token::~Token() { reset(); }

void NotificationCenter::Token::reset() {
    auto registration = registration_.lock();
    // Cleared at once, so a second reset, or the destructor after a reset, finds nothing to do.
    registration_.reset();
    if (!registration) return;
    if (auto center = center_.lock()) {
        center->take([&](const Registration& r) { return &r == registration.get(); });
    }
    // Done even when the centre is gone, since a post under way may still hold the registration
    // and call it.
    registration->remove();
}

// ---- centre

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter;  // lives for the process
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, const kx::Ref<kx::Object>& sender,
                                                          Callback callback) {
    auto r = std::make_shared<Registration>();
    r->name = std::move(name);
    // Kept as a flag because the weak reference alone will not do: once a given sender dies, the
    // registration must match nothing, not every sender.
    r->anySender = !sender;
    r->sender = sender;
    r->callback = std::move(callback);
    state_->add(r);
    return Token(state_, r);
}

void NotificationCenter::addObserver(const kx::Ref<kx::Object>& observer, std::string name,
                                     const kx::Ref<kx::Object>& sender, Callback callback) {
    if (!observer) return;
    auto r = std::make_shared<Registration>();
    r->name = std::move(name);
    r->anySender = !sender;
    r->sender = sender;
    r->hasObserver = true;
    r->observer = observer;
    r->observerKey = observer.get();
    r->callback = std::move(callback);
    // No token is given out, so the entry stays until removeObserver takes it or a post finds the
    // observer dead.
    state_->add(std::move(r));
}

void NotificationCenter::removeObserver(const kx::Object& observer) {
    auto taken = state_->take([&](const Registration& r) { return r.hasObserver && r.observerKey == &observer; });
    for (auto& r : taken) r->remove();
}

void NotificationCenter::removeObserver(const kx::Object& observer, std::string_view name,
                                        const kx::Ref<kx::Object>& sender) {
    auto taken = state_->take([&](const Registration& r) {
        if (!r.hasObserver || r.observerKey != &observer) return false;
        // An empty name or a null sender leaves that test out. The match is otherwise exact:
        // asking for "a" keeps a registration made for all names, and asking for one sender keeps
        // those made for any sender.
        if (!name.empty() && r.name != name) return false;
        if (sender && (r.anySender || r.sender.owner_before(sender) || sender.owner_before(r.sender))) return false;
        return true;
    });
    for (auto& r : taken) r->remove();
}

void NotificationCenter::post(std::string name, kx::Ref<kx::Object> object, kx::Ref<kx::Dictionary> userInfo) {
    post(Notification(std::move(name), std::move(object), std::move(userInfo)));
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Registration>> targets;
    // Observers that died since the last post leave the list here; their callbacks are
    // released after the lock, as releasing captures may run arbitrary code.
    std::vector<std::shared_ptr<Registration>> dead = state_->take([](const Registration& r) {
        return r.hasObserver && r.observer.expired();
    });
    {
        std::lock_guard lock(state_->mutex);
        // A snapshot in order of registration: an observer added by a callback misses this
        // notification, and one removed before its turn is turned back by enter().
        for (auto& r : state_->registrations) {
            if (r->matches(notification)) targets.push_back(r);
        }
    }
    for (auto& r : targets) {
        kx::Ref<kx::Object> keepAlive;
        if (r->hasObserver) {
            // Holds the observer alive for the whole callback, even if its last other reference
            // goes meanwhile.
            keepAlive = r->observer.lock();
            if (!keepAlive) continue;
        }
        if (!r->enter()) continue;
        // Leaves even when the callback throws. Being declared after keepAlive, it is destroyed
        // first, so the call is off the list before the observer can be released.
        struct Leave {
            Registration& r;
            ~Leave() { r.leave(); }
        } leave{*r};
        if (r->callback) r->callback(notification);
    }
}

}  // namespace plat
