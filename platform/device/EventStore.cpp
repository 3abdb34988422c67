/*
 * Keeps calendars, events and reminders in one in-memory database per process, shared by all
 * EventStore objects and mirrored in a property list file. Methods that touch it lock the
 * database, call ensureLoaded to pick up the current home's file, and check the access status
 * before reading or changing items. Callers get new objects built from the stored records, so
 * changing one has no effect until it is saved. Saves go through store and write, which puts out
 * the whole file. Completions run after the lock is released.
 */
#include "platform/device/EventStore.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <random>

#include "platform/device/Alarm.h"
#include "platform/device/CalendarEvent.h"
#include "platform/device/Reminder.h"
#include "platform/device/StructuredLocation.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Thread.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/runtime/Lock.h"

namespace plat {

KX_CLASS_NAMED(EventStore, "EKEventStore", kx::Object) {
    c.method("authorizationStatusForEntityType:", &EventStore::authorizationStatusForEntityTypeNumber);
}

namespace {

using kx::Dictionary;
using kx::Ref;
using kx::Value;

// An alarm at a date, at a place, or both. located tells whether the place fields count, since
// latitude 0 and longitude 0 are a real place and can't mean "none".
struct StoredAlarm {
    Value date;
    bool located = false;
    std::string title;
    double latitude = 0;
    double longitude = 0;
    double radius = 0;
    int proximity = 0;
};

// One record for both kinds of item. reminder decides which fields count: due, completionDate and
// completed for a reminder, start, end and allDay for an event. The reminder's dates are Values
// because they may be absent; an event has both of its dates.
struct StoredItem {
    bool reminder = false;
    std::string id;
    std::string calendarId;
    std::string title;
    std::string location;
    std::string notes;
    std::string url;
    std::string timeZone;
    kx::Date start;
    kx::Date end;
    bool allDay = false;
    Value due;
    Value completionDate;
    bool completed = false;
    std::vector<StoredAlarm> alarms;
};

struct StoredCalendar {
    std::string id;
    std::string title;
    EntityType type = EntityType::Event;
};

// The one database of the process, for the home it was read from.
struct Database {
    plat::Mutex lock;
    std::string path;
    bool loaded = false;
    // Set by item changes and cleared by a successful write, so that commit can tell whether there
    // is anything to put out.
    bool dirty = false;
    // The access decisions, saved with the file. Slot 0 is events and slot 1 reminders, as index()
    // gives them.
    int status[2] = {EventStore::kNotDetermined, EventStore::kNotDetermined};
    // The replies that requestAccessToEntityTypeCompletion records while no decision exists. They
    // stay in memory and are kept when the home changes.
    bool answers[2] = {true, true};
    std::vector<StoredCalendar> calendars;
    std::vector<StoredItem> items;
};

Database& database() {
    // Never destroyed, because completions running on detached threads may still use the store at
    // exit.
    static auto* db = new Database();
    return *db;
}

int index(EntityType type) { return type == EntityType::Reminder ? 1 : 0; }

std::string newIdentifier() {
    // A lock of its own guards the generator. It is taken while db.lock is held, which can't
    // deadlock because nothing in here takes db.lock.
    static plat::Mutex lock;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard guard(lock);
    static const char* hex = "0123456789ABCDEF";
    std::string id;
    for (int i = 0; i < 32; ++i) {
        // Hyphens go in before digits 8, 12, 16 and 20, which gives groups of 8, 4, 4, 4 and 12
        // digits, 36 characters in all.
        if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
        id += hex[generator() % 16];
    }
    return id;
}

// A missing key and a value of another type both read as empty text, so a damaged file can't put a
// wrong type into a record.
std::string text(const Ref<Dictionary>& d, const char* key) {
    Value v = d->objectForKey(key);
    return v.isString() ? v.str() : std::string();
}

Value dateOrAbsent(const Value& v) { return v.isDate() ? v : Value(); }

void putText(const Ref<Dictionary>& d, const char* key, const std::string& value) {
    // Empty text is left out of the file; text() reads the missing key back as empty, so nothing
    // is lost.
    if (!value.empty()) d->setObjectForKey(Value(value), Value(key));
}

Ref<Dictionary> encodeItem(const StoredItem& item) {
    auto d = Dictionary::make();
    d->setObjectForKey(Value(item.reminder ? "reminder" : "event"), Value("kind"));
    d->setObjectForKey(Value(item.id), Value("id"));
    d->setObjectForKey(Value(item.calendarId), Value("calendar"));
    putText(d, "title", item.title);
    putText(d, "location", item.location);
    putText(d, "notes", item.notes);
    putText(d, "url", item.url);
    putText(d, "timeZone", item.timeZone);
    if (item.reminder) {
        if (item.due.isDate()) d->setObjectForKey(item.due, Value("due"));
        if (item.completionDate.isDate()) d->setObjectForKey(item.completionDate, Value("completionDate"));
        d->setObjectForKey(Value(item.completed), Value("completed"));
    } else {
        d->setObjectForKey(Value(item.start), Value("start"));
        d->setObjectForKey(Value(item.end), Value("end"));
        d->setObjectForKey(Value(item.allDay), Value("allDay"));
    }
    if (!item.alarms.empty()) {
        auto alarms = kx::Array::make();
        for (const StoredAlarm& a : item.alarms) {
            auto ad = Dictionary::make();
            if (a.date.isDate()) ad->setObjectForKey(a.date, Value("date"));
            // The place keys are written for a located alarm only. decodeItem relies on this: it
            // takes a numeric latitude as the sign that the alarm has a place.
            if (a.located) {
                ad->setObjectForKey(Value(a.title), Value("locationTitle"));
                ad->setObjectForKey(Value(a.latitude), Value("latitude"));
                ad->setObjectForKey(Value(a.longitude), Value("longitude"));
                ad->setObjectForKey(Value(a.radius), Value("radius"));
            }
            ad->setObjectForKey(Value(a.proximity), Value("proximity"));
            alarms->addObject(Value(ad));
        }
        d->setObjectForKey(Value(alarms), Value("alarms"));
    }
    return d;
}

// The reverse of encodeItem; the keys in the two must stay the same. Gives nothing for a record
// that can't be used, and ensureLoaded then leaves it out of memory, so it is also gone from the
// file after the next write.
std::optional<StoredItem> decodeItem(const Ref<Dictionary>& d) {
    StoredItem item;
    // Any other kind, or none, is read as an event.
    item.reminder = text(d, "kind") == "reminder";
    item.id = text(d, "id");
    item.calendarId = text(d, "calendar");
    // Without an identifier the item could not be looked up, and store would take it for a new
    // one.
    if (item.id.empty()) return std::nullopt;
    item.title = text(d, "title");
    item.location = text(d, "location");
    item.notes = text(d, "notes");
    item.url = text(d, "url");
    item.timeZone = text(d, "timeZone");
    if (item.reminder) {
        item.due = dateOrAbsent(d->objectForKey("due"));
        item.completionDate = dateOrAbsent(d->objectForKey("completionDate"));
        item.completed = d->objectForKey("completed").boolValue();
    } else {
        Value start = d->objectForKey("start"), end = d->objectForKey("end");
        // Searching and sorting compare these dates without checking them, so an event lacking
        // either one is refused.
        if (!start.isDate() || !end.isDate()) return std::nullopt;
        item.start = *start.date();
        item.end = *end.date();
        item.allDay = d->objectForKey("allDay").boolValue();
    }
    if (auto alarms = d->objectForKey("alarms").array()) {
        for (const Value& v : *alarms) {
            auto ad = v.dictionary();
            if (!ad) continue;
            StoredAlarm a;
            a.date = dateOrAbsent(ad->objectForKey("date"));
            a.located = ad->objectForKey("latitude").isNumber();
            a.title = text(ad, "locationTitle");
            a.latitude = ad->objectForKey("latitude").doubleValue();
            a.longitude = ad->objectForKey("longitude").doubleValue();
            a.radius = ad->objectForKey("radius").doubleValue();
            a.proximity = ad->objectForKey("proximity").intValue();
            item.alarms.push_back(a);
        }
    }
    return item;
}

// Reads the database of the current home when it is not the one in memory. Under db.lock.
void ensureLoaded(Database& db) {
    std::string path = EventStore::databasePath();
    // While the home stays the same the memory copy is the truth: the file is not read again, and
    // changes made to it from outside go unseen.
    if (db.loaded && db.path == path) return;
    db.path = path;
    db.loaded = true;
    // Changes of the previous home that were not written are dropped here along with its records.
    db.dirty = false;
    db.status[0] = db.status[1] = EventStore::kNotDetermined;
    db.calendars.clear();
    db.items.clear();
    // When the file gives no bytes or no dictionary, the database stays empty with both kinds of
    // access undetermined.
    if (auto bytes = FileManager::contentsAtPath(path)) {
        if (auto root = PropertyList::read(*bytes); root && root->dictionary()) {
            Ref<Dictionary> d = root->dictionary();
            if (auto access = d->objectForKey("access").dictionary()) {
                db.status[0] = access->objectForKey("events").intValue();
                db.status[1] = access->objectForKey("reminders").intValue();
            }
            if (auto calendars = d->objectForKey("calendars").array()) {
                for (const Value& v : *calendars) {
                    auto cd = v.dictionary();
                    // Items refer to their calendar by identifier, so a calendar without one would
                    // be of no use.
                    if (!cd || text(cd, "id").empty()) continue;
                    db.calendars.push_back({text(cd, "id"), text(cd, "title"),
                                            cd->objectForKey("type").intValue() == 1 ? EntityType::Reminder
                                                                                     : EntityType::Event});
                }
            }
            if (auto items = d->objectForKey("items").array()) {
                for (const Value& v : *items) {
                    if (auto cd = v.dictionary()) {
                        if (auto item = decodeItem(cd)) db.items.push_back(std::move(*item));
                    }
                }
            }
        }
    }
    // A new database has the two default calendars.
    auto hasKind = [&](EntityType type) {
        return std::any_of(db.calendars.begin(), db.calendars.end(), [&](const auto& c) { return c.type == type; });
    };
    // Checked for each kind separately, so a file with event calendars only still gains one for
    // reminders. dirty is not set: a new identifier reaches the file with the next write, whatever
    // causes it.
    if (!hasKind(EntityType::Event)) db.calendars.push_back({newIdentifier(), "Calendar", EntityType::Event});
    if (!hasKind(EntityType::Reminder)) db.calendars.push_back({newIdentifier(), "Reminders", EntityType::Reminder});
}

// Puts out the whole database, under db.lock. Changes saved earlier without commit therefore go to
// the file too, even when the caller is only recording an access decision.
bool write(Database& db, Ref<kx::Error>* error) {
    auto root = Dictionary::make();
    root->setObjectForKey(Value(Dictionary::of({{"events", db.status[0]}, {"reminders", db.status[1]}})),
                          Value("access"));
    auto calendars = kx::Array::make();
    for (const StoredCalendar& c : db.calendars) {
        calendars->addObject(Value(Dictionary::of(
            {{"id", c.id}, {"title", c.title}, {"type", c.type == EntityType::Reminder ? 1 : 0}})));
    }
    root->setObjectForKey(Value(calendars), Value("calendars"));
    auto items = kx::Array::make();
    for (const StoredItem& item : db.items) items->addObject(Value(encodeItem(item)));
    root->setObjectForKey(Value(items), Value("items"));
    std::optional<kx::Data> bytes = PropertyList::write(Value(root));
    // The part before the last slash: "/home/Library/Calendars/Calendar.plist" gives
    // "/home/Library/Calendars". databasePath always contains a slash, so rfind finds one.
    std::string folder = db.path.substr(0, db.path.rfind('/'));
    // The folder has to exist before the file can be written. On failure dirty is left as it was,
    // so a later commit can try again.
    if (!bytes || !FileManager::createDirectoryAtPath(folder, true, error) ||
        !FileManager::writeData(*bytes, db.path, true, error)) {
        // An error already set by the file calls is kept, as it says more than this general one.
        if (error && !*error) *error = kx::Error::make(kEventKitErrorDomain, 0, "The calendar database could not be written");
        return false;
    }
    db.dirty = false;
    return true;
}

// A new object on each call, so calendars are to be compared by identifier and not by pointer.
// Changing its title does not change the stored calendar.
Ref<EventCalendar> makeCalendar(const StoredCalendar& c) { return std::make_shared<EventCalendar>(c.id, c.title, c.type); }

// The pointer leads into db.calendars: use it under db.lock and before a calendar is added, which
// may move the elements.
const StoredCalendar* findCalendar(const Database& db, const std::string& id) {
    for (const StoredCalendar& c : db.calendars) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

void fillItem(CalendarItem& out, const StoredItem& item, const Database& db) {
    out.calendarItemIdentifier = item.id;
    // When the identifier matches no calendar, out.calendar is left as it was.
    if (const StoredCalendar* c = findCalendar(db, item.calendarId)) out.calendar = makeCalendar(*c);
    out.title = item.title;
    out.location = item.location;
    out.notes = item.notes;
    out.url = item.url;
    out.timeZone = item.timeZone;
    out.alarms.clear();
    for (const StoredAlarm& a : item.alarms) {
        auto alarm = std::make_shared<Alarm>();
        alarm->absoluteDate = a.date;
        if (a.located) {
            alarm->structuredLocation = std::make_shared<StructuredLocation>(a.title);
            alarm->structuredLocation->latitude = a.latitude;
            alarm->structuredLocation->longitude = a.longitude;
            alarm->structuredLocation->radius = a.radius;
        }
        alarm->proximity = static_cast<AlarmProximity>(a.proximity);
        out.alarms.push_back(alarm);
    }
}

// The class of the result follows item.reminder. The searches below depend on that when they cast
// the result without a check.
Ref<CalendarItem> makeItem(const StoredItem& item, const Database& db) {
    if (item.reminder) {
        auto r = std::make_shared<Reminder>();
        fillItem(*r, item, db);
        r->dueDate = item.due;
        r->completionDate = item.completionDate;
        r->completed = item.completed;
        return r;
    }
    auto e = std::make_shared<CalendarEvent>();
    fillItem(*e, item, db);
    e->startDate = item.start;
    e->endDate = item.end;
    e->allDay = item.allDay;
    return e;
}

// Copies what both kinds share. The caller fills in the dates and, for a reminder, sets the
// reminder flag, which stays false for events.
StoredItem storedFrom(const CalendarItem& in) {
    StoredItem item;
    item.id = in.calendarItemIdentifier;
    // An item without a calendar gets an empty identifier, which store then refuses as having no
    // calendar.
    item.calendarId = in.calendar ? in.calendar->calendarIdentifier : std::string();
    item.title = in.title;
    item.location = in.location;
    item.notes = in.notes;
    item.url = in.url;
    item.timeZone = in.timeZone;
    for (const auto& alarm : in.alarms) {
        if (!alarm) continue;
        StoredAlarm a;
        a.date = dateOrAbsent(alarm->absoluteDate);
        if (alarm->structuredLocation) {
            a.located = true;
            a.title = alarm->structuredLocation->title;
            a.latitude = alarm->structuredLocation->latitude;
            a.longitude = alarm->structuredLocation->longitude;
            a.radius = alarm->structuredLocation->radius;
        }
        a.proximity = static_cast<int>(alarm->proximity);
        item.alarms.push_back(a);
    }
    return item;
}

Ref<kx::Error> makeError(int code, const char* description) {
    return kx::Error::make(kEventKitErrorDomain, code, description);
}

// Returns false so that a caller can report and leave in one statement; error may be null when the
// caller does not want the reason.
bool fail(Ref<kx::Error>* error, int code, const char* description) {
    if (error) *error = makeError(code, description);
    return false;
}

// Saves a new version of the item (under db.lock).
bool store(Database& db, StoredItem item, EntityType type, CalendarItem& original, bool commit,
           Ref<kx::Error>* error) {
    // Access is checked before anything else, so without it the caller learns nothing about
    // calendars or items.
    if (db.status[index(type)] != EventStore::kAuthorized) {
        return fail(error, EventStore::kErrorNotAuthorized, "Access to the calendar is not granted");
    }
    const StoredCalendar* calendar = findCalendar(db, item.calendarId);
    // The calendar must hold the same kind of item: an event can't be saved into a reminder
    // calendar.
    if (!calendar || calendar->type != type) return fail(error, EventStore::kErrorNoCalendar, "No calendar has been set.");
    // An empty identifier marks an item that was never saved.
    bool isNew = item.id.empty();
    if (isNew) item.id = newIdentifier();
    auto at = std::find_if(db.items.begin(), db.items.end(), [&](const StoredItem& s) { return s.id == item.id; });
    // An identifier that is no longer found belongs to an item removed since, or to another home;
    // adding it again would bring a deleted item back.
    if (!isNew && at == db.items.end()) return fail(error, EventStore::kErrorNoSuchItem, "The item is not in the store.");
    // Copied now because item is moved from below.
    std::string id = item.id;
    if (at == db.items.end()) {
        db.items.push_back(std::move(item));
    } else {
        *at = std::move(item);
    }
    db.dirty = true;
    // Without commit the change lives in memory with dirty set until EventStore::commit or some
    // other write.
    if (commit && !write(db, error)) return false;
    // The caller's object learns its identifier, so saving it again replaces the record instead of
    // adding a second one.
    original.calendarItemIdentifier = id;
    return true;
}

// Both ends are included and an absent bound is open. With bounds 100 and 200, a date at 200
// passes and one at 201 does not; with no end, 201 passes too.
bool within(const kx::Date& d, const Value& start, const Value& end) {
    if (start.isDate() && d.sinceReferenceDate < start.date()->sinceReferenceDate) return false;
    if (end.isDate() && d.sinceReferenceDate > end.date()->sinceReferenceDate) return false;
    return true;
}

bool inCalendars(const StoredItem& item, const EventStore::Predicate& predicate) {
    // An empty list means all calendars. calendarIds never returns an empty list, so the
    // predicates built below do not come this way.
    return predicate.calendarIds.empty() ||
           std::find(predicate.calendarIds.begin(), predicate.calendarIds.end(), item.calendarId) !=
               predicate.calendarIds.end();
}

std::vector<std::string> calendarIds(const std::vector<Ref<EventCalendar>>& calendars) {
    std::vector<std::string> ids;
    for (const auto& c : calendars) {
        // Null entries are skipped, so a list holding nothing else is treated like an empty one.
        if (c) ids.push_back(c->calendarIdentifier);
    }
    // A search in no calendar finds nothing, never everything.
    if (ids.empty()) ids.push_back(std::string());
    return ids;
}

}  // namespace

EventStore::~EventStore() = default;

// Worked out from the application's home on each call, which is how ensureLoaded notices that the
// home has changed.
std::string EventStore::databasePath() { return ApplicationHome::libraryDirectory() + "/Calendars/Calendar.plist"; }

int EventStore::authorizationStatusForEntityType(EntityType type) {
    Database& db = database();
    std::lock_guard guard(db.lock);
    ensureLoaded(db);
    return db.status[index(type)];
}

void EventStore::setAccessAnswer(EntityType type, bool granted) {
    Database& db = database();
    std::lock_guard guard(db.lock);
    // No loading is needed, since the answers are not part of the file. An access decision already
    // made is not altered.
    db.answers[index(type)] = granted;
}

void EventStore::resetAuthorization() {
    Database& db = database();
    std::lock_guard guard(db.lock);
    ensureLoaded(db);
    // Both kinds go back to undetermined and the answers back to granting; the write makes the
    // reset outlast the process.
    db.status[0] = db.status[1] = kNotDetermined;
    db.answers[0] = db.answers[1] = true;
    write(db, nullptr);
}

void EventStore::requestAccessToEntityTypeCompletion(EntityType type, AccessCompletion completion) {
    bool granted = false;
    {
        Database& db = database();
        std::lock_guard guard(db.lock);
        ensureLoaded(db);
        int& status = db.status[index(type)];
        // The answer is consulted once. After a refusal, setAccessAnswer with true still leaves
        // the status at kDenied, and further requests report false until resetAuthorization.
        if (status == kNotDetermined) {
            status = db.answers[index(type)] ? kAuthorized : kDenied;
            write(db, nullptr);
        }
        granted = status == kAuthorized;
    }
    // The decision has been recorded by now even if nobody wants to hear it.
    if (!completion) return;
    // The user's answer comes back on a queue of the system's, never on the caller's thread.
    auto answer = [completion = std::move(completion), granted] { completion(granted, nullptr); };
    // If the thread can't be started, the answer is given on the calling thread so that the
    // completion is not lost. The lock is already released, so it may call the store again.
    if (!Thread::detach("EventStore access answer", answer)) answer();
}

Ref<EventCalendar> EventStore::defaultCalendarForNewEvents() {
    // The default is the first stored calendar of the kind. Without access the list is empty and
    // the result null.
    auto calendars = calendarsForEntityType(EntityType::Event);
    return calendars.empty() ? nullptr : calendars.front();
}

Ref<EventCalendar> EventStore::defaultCalendarForNewReminders() {
    auto calendars = calendarsForEntityType(EntityType::Reminder);
    return calendars.empty() ? nullptr : calendars.front();
}

std::vector<Ref<EventCalendar>> EventStore::calendarsForEntityType(EntityType type) {
    Database& db = database();
    std::lock_guard guard(db.lock);
    ensureLoaded(db);
    std::vector<Ref<EventCalendar>> out;
    if (db.status[index(type)] != kAuthorized) return out;
    for (const StoredCalendar& c : db.calendars) {
        if (c.type == type) out.push_back(makeCalendar(c));
    }
    return out;
}

// Needs no access, unlike reading calendars. The result of the write is not reported, and the
// calendar is usable in memory either way.
Ref<EventCalendar> EventStore::addCalendar(const std::string& title, EntityType type) {
    Database& db = database();
    std::lock_guard guard(db.lock);
    ensureLoaded(db);
    db.calendars.push_back({newIdentifier(), title, type});
    write(db, nullptr);
    return makeCalendar(db.calendars.back());
}

// The new object is not in the database until it is saved, and by then it must have a calendar of
// its kind.
Ref<CalendarEvent> EventStore::newEvent() { return std::make_shared<CalendarEvent>(); }
Ref<Reminder> EventStore::newReminder() { return std::make_shared<Reminder>(); }

bool EventStore::saveEventSpanCommitError(const Ref<CalendarEvent>& event, Span, bool commit, Ref<kx::Error>* error) {
    if (!event) return fail(error, kErrorNoSuchItem, "No event to save.");
    // Equal dates are accepted: start 100 with end 100 passes, start 200 with end 100 is refused.
    // Checked before the lock, as it concerns the caller's object alone.
    if (event->endDate.sinceReferenceDate < event->startDate.sinceReferenceDate) {
        return fail(error, kErrorDatesInverted, "The start date must be before the end date.");
    }
    StoredItem item = storedFrom(*event);
    item.start = event->startDate;
    item.end = event->endDate;
    item.allDay = event->allDay;
    Database& db = database();
    std::lock_guard guard(db.lock);
    ensureLoaded(db);
    return store(db, std::move(item), EntityType::Event, *event, commit, error);
}

bool EventStore::saveReminderCommitError(const Ref<Reminder>& reminder, bool commit, Ref<kx::Error>* error) {
    if (!reminder) return fail(error, kErrorNoSuchItem, "No reminder to save.");
    StoredItem item = storedFrom(*reminder);
    item.reminder = true;
    // Both dates are optional; anything that is not a date is stored as absent.
    item.due = dateOrAbsent(reminder->dueDate);
    item.completed = reminder->completed;
    item.completionDate = dateOrAbsent(reminder->completionDate);
    Database& db = database();
    std::lock_guard guard(db.lock);
    ensureLoaded(db);
    return store(db, std::move(item), EntityType::Reminder, *reminder, commit, error);
}

bool EventStore::removeCalendarItemCommitError(const Ref<CalendarItem>& item, bool commit, Ref<kx::Error>* error) {
    if (!item) return fail(error, kErrorNoSuchItem, "No item to remove.");
    Database& db = database();
    std::lock_guard guard(db.lock);
    ensureLoaded(db);
    auto at = std::find_if(db.items.begin(), db.items.end(),
                           [&](const StoredItem& s) { return s.id == item->calendarItemIdentifier; });
    if (at == db.items.end()) return fail(error, kErrorNoSuchItem, "The item is not in the store.");
    // The kind comes from the stored record and not from the caller's object, so the lookup has to
    // come before the access check.
    EntityType type = at->reminder ? EntityType::Reminder : EntityType::Event;
    if (db.status[index(type)] != kAuthorized) {
        return fail(error, kErrorNotAuthorized, "Access to the calendar is not granted");
    }
    db.items.erase(at);
    db.dirty = true;
    return !commit || write(db, error);
}

bool EventStore::commit(Ref<kx::Error>* error) {
    Database& db = database();
    std::lock_guard guard(db.lock);
    ensureLoaded(db);
    // With nothing pending this succeeds without touching the file.
    return !db.dirty || write(db, error);
}

Ref<CalendarItem> EventStore::calendarItemWithIdentifier(const std::string& identifier) {
    Database& db = database();
    std::lock_guard guard(db.lock);
    ensureLoaded(db);
    for (const StoredItem& item : db.items) {
        if (item.id != identifier) continue;
        // Without access the result is null, just as for an unknown identifier, so the caller
        // can't tell the two apart.
        if (db.status[index(item.reminder ? EntityType::Reminder : EntityType::Event)] != kAuthorized) return nullptr;
        return makeItem(item, db);
    }
    return nullptr;
}

Ref<CalendarEvent> EventStore::eventWithIdentifier(const std::string& identifier) {
    // The checked cast turns the identifier of a reminder into null.
    return std::dynamic_pointer_cast<CalendarEvent>(calendarItemWithIdentifier(identifier));
}

EventStore::Predicate EventStore::predicateForEventsWithStartDateEndDateCalendars(
    const Value& start, const Value& end, const std::vector<Ref<EventCalendar>>& calendars) {
    // The kind ties a predicate to its search: eventsMatchingPredicate returns nothing for the
    // reminder kinds, and the reminder fetch returns nothing for this one.
    return {Predicate::Kind::Events, start, end, calendarIds(calendars)};
}

EventStore::Predicate EventStore::predicateForIncompleteRemindersWithDueDateStartingEndingCalendars(
    const Value& start, const Value& end, const std::vector<Ref<EventCalendar>>& calendars) {
    return {Predicate::Kind::IncompleteReminders, start, end, calendarIds(calendars)};
}

EventStore::Predicate EventStore::predicateForCompletedRemindersWithCompletionDateStartingEndingCalendars(
    const Value& start, const Value& end, const std::vector<Ref<EventCalendar>>& calendars) {
    return {Predicate::Kind::CompletedReminders, start, end, calendarIds(calendars)};
}

std::vector<Ref<CalendarEvent>> EventStore::eventsMatchingPredicate(const Predicate& predicate) {
    std::vector<Ref<CalendarEvent>> out;
    if (predicate.kind != Predicate::Kind::Events) return out;
    Database& db = database();
    std::lock_guard guard(db.lock);
    ensureLoaded(db);
    if (db.status[0] != kAuthorized) return out;
    // Pointers avoid copying records while sorting. They stay valid because the lock is held and
    // db.items does not change before the objects are made.
    std::vector<const StoredItem*> found;
    for (const StoredItem& item : db.items) {
        if (item.reminder || !inCalendars(item, predicate)) continue;
        // Overlapping the span: starts before its end and ends after its start.
        if (predicate.end.isDate() && item.start.sinceReferenceDate > predicate.end.date()->sinceReferenceDate) continue;
        // Touching counts as overlapping. For a span from 100 to 200, an event from 50 to 100 is
        // found and one from 50 to 99 is not.
        if (predicate.start.isDate() && item.end.sinceReferenceDate < predicate.start.date()->sinceReferenceDate) continue;
        found.push_back(&item);
    }
    // Earliest start first; events with the same start keep their stored order.
    std::stable_sort(found.begin(), found.end(), [](const StoredItem* a, const StoredItem* b) {
        return a->start.sinceReferenceDate < b->start.sinceReferenceDate;
    });
    for (const StoredItem* item : found) out.push_back(std::static_pointer_cast<CalendarEvent>(makeItem(*item, db)));
    return out;
}

void EventStore::fetchRemindersMatchingPredicateCompletion(const Predicate& predicate, RemindersCompletion completion) {
    std::vector<Ref<Reminder>> out;
    {
        Database& db = database();
        std::lock_guard guard(db.lock);
        ensureLoaded(db);
        // Without access, or with an event predicate, the list stays empty, and the completion is
        // still called with it.
        if (db.status[1] == kAuthorized && predicate.kind != Predicate::Kind::Events) {
            for (const StoredItem& item : db.items) {
                if (!item.reminder || !inCalendars(item, predicate)) continue;
                switch (predicate.kind) {
                    case Predicate::Kind::IncompleteReminders:
                        // These continue statements move on to the next item of the loop; break
                        // leaves the switch and keeps the item.
                        if (item.completed) continue;
                        // A reminder without a due date is kept only when the predicate has no
                        // bounds at all. One bound is enough to leave it out, since there is no
                        // date to compare.
                        if ((predicate.start.isDate() || predicate.end.isDate()) &&
                            (!item.due.isDate() || !within(*item.due.date(), predicate.start, predicate.end))) {
                            continue;
                        }
                        break;
                    case Predicate::Kind::CompletedReminders:
                        if (!item.completed) continue;
                        // The same rule applied to the completion date: a completed reminder
                        // without one is found only by a search without bounds.
                        if ((predicate.start.isDate() || predicate.end.isDate()) &&
                            (!item.completionDate.isDate() ||
                             !within(*item.completionDate.date(), predicate.start, predicate.end))) {
                            continue;
                        }
                        break;
                    default:
                        break;
                }
                out.push_back(std::static_pointer_cast<Reminder>(makeItem(item, db)));
            }
        }
    }
    if (!completion) return;
    // mutable, because the list is moved out to the completion; the closure can therefore deliver
    // its results once.
    auto answer = [completion = std::move(completion), out = std::move(out)]() mutable { completion(std::move(out)); };
    if (!Thread::detach("EventStore reminder fetch", answer)) answer();
}

}  // namespace plat
