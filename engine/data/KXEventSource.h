#pragma once
// The device's calendar events, or its reminders, that fall between two dates and contain the
// given texts in their title, location, notes and URL. Its class operations own the process's
// one event store and the requests for calendar and reminder access, which the calendar
// actions use too.
//
// A load asks for access and, once granted, reads the store, all on the loading thread (or the
// caller's, for a synchronous request, which therefore has its items when it returns); the
// answers of the access request and of the reminder fetch are awaited for a bounded time, never
// on a nested main run loop. Refused access publishes an empty list. With `completed` "yes"
// the completed reminders are listed, any other non-empty value lists the incomplete ones.
#include <functional>
#include <string>

#include "engine/data/KXLocalDataSource.h"

namespace plat {
class EventStore;
}

namespace kx {

class KXEventSource : public KXLocalDataSource {
    KX_DECLARE_CLASS(KXEventSource)

public:
    // How long a load waits for the access answer and for the reminder fetch.
    static constexpr double kAnswerWaitSeconds = 10.0;

    KXEventSource();
    ~KXEventSource() override;

    // ---- configuration keys
    std::string type_ = "events";
    Value startDate_;
    Value endDate_;
    std::string title_;
    std::string location_;
    std::string notes_;
    std::string url_;
    std::string completed_;
    std::string passTypeId_;

    // ---- the process's event store and access requests
    // The store, made on first need ("Event store created").
    static Ref<plat::EventStore> initEventStore();
    // Asks for access to events (reminders); `success` or `failure` (each when given) runs on
    // the main thread, queued.
    static void requestEventAccessAndNotify(std::function<void()> success, std::function<void()> failure);
    static void requestReminderAccessAndNotify(std::function<void()> success, std::function<void()> failure);

    bool listsReminders() const;
    bool dataAvailable() override;
    std::string unavailableReason() override;

protected:
    std::string loadThreadName() const override { return "KXEventSource load thread"; }
    ItemMaker makeItemMaker() override;
    // The access answer and the reminder fetch come on the event store's threads.
    bool localLoaderWaitsOnPeer() const override { return true; }
    bool contextRequiresReload(const Ref<Dictionary>& properties) override;
};

}  // namespace kx
