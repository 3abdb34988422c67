#pragma once
// A data-source test's world: a fresh home with a shown configuration (so the store has its
// tables), the loopback HTTP server, captured log lines, and helpers that define sources,
// serve bytes over HTTP and wait for a source to publish on the main thread.
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/macros/KXConfiguredText.h"
#include "engine/config/KXDataSourceDefinition.h"
#include "engine/data/KXDataSource.h"
#include "engine/data/KXDataStore.h"
#include "engine/data/KXOnDataSourceUpdatedListener.h"
#include "engine/resources/ResourceTestContext.h"
#include "platform/foundation/Thread.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "support/ConsoleLogCapture.h"

namespace data_test {

using kx::Array;
using kx::Dictionary;
using kx::Ref;
using kx::Value;

inline std::string fixture(const std::string& name) { return std::string(KX_FIXTURES_DIR) + "/data/" + name; }

// Records what the store tells it, and on which thread.
class Observer : public kx::Object, public kx::KXOnDataSourceUpdatedListener {
public:
    std::atomic<int> updates{0};
    std::atomic<int> failures{0};
    std::atomic<bool> offMainThread{false};
    Value lastSourceId;
    Value lastShareKey;
    Ref<kx::Error> lastError;
    std::function<void()> onCall;
    void onDataSourceUpdatedWithShareKey(const Value& sourceId, const Value& shareKey) override {
        record(sourceId, shareKey);
        ++updates;
    }
    void onDataSourceFailedWithShareKey(const Value& sourceId, const Value& shareKey,
                                        const Ref<kx::Error>& error) override {
        record(sourceId, shareKey);
        lastError = error;
        ++failures;
    }
    int calls() const { return updates + failures; }

private:
    void record(const Value& sourceId, const Value& shareKey) {
        if (!plat::Thread::isMainThread()) offMainThread = true;
        lastSourceId = sourceId;
        lastShareKey = shareKey;
        if (onCall) onCall();
    }
};

class DataWorld {
public:
    DataWorld() { store()->removeAllObjects(); }
    ~DataWorld() {
        // Hand-backs still on their way run now, while the world they report to exists.
        kx_test::drainMainLoop(0.05);
        store()->removeAllObjects();
    }

    static Ref<kx::KXDataStore> store() { return kx::KXDataStore::sharedInstance(); }
    static kx_test::TestHTTPServer& server() { return kx_test::TestHTTPServer::shared(); }

    // A definition of the class with the properties, registered under the id.
    static void define(const std::string& id, const std::string& className, const Ref<Dictionary>& properties = nullptr,
                       bool recreateOnReload = false) {
        auto definition = std::make_shared<kx::KXDataSourceDefinition>();
        definition->uid_ = id;
        definition->className_ = className;
        definition->recreateOnReload_ = recreateOnReload;
        // The test's definitions are its configuration: their texts are configured text, as the
        // configuration's reader makes them.
        if (properties) {
            definition->properties_->addEntriesFromDictionary(*kx::KXConfiguredText::treeAsConfigured(Value(properties)).dictionary());
        }
        store()->addDefinition(definition);
    }

    // A file in the documents folder, and the server URL that serves it.
    std::string serve(const std::string& name, const std::string& bytes) {
        std::string path = resources.documents() + "/served/" + name;
        resource_test::writeFile(path, bytes);
        return server().url("/file?path=" + path);
    }
    std::string serveFixture(const std::string& name) { return server().url("/file?path=" + fixture(name)); }
    // A file in the documents folder, and a server URL that answers with it only once the test
    // releases `key`.
    std::string serveHeld(const std::string& key, const std::string& name, const std::string& bytes) {
        std::string path = resources.documents() + "/served/" + name;
        resource_test::writeFile(path, bytes);
        return server().url("/held?key=" + key + "&path=" + path);
    }
    // Turns the main run loop until the held request of `key` has reached the server.
    static bool awaitHeld(const std::string& key) {
        return kx_test::runMainLoopUntil(
            [&] { return server().rawGet("/_held?key=" + key).find("\r\n\r\nheld") != std::string::npos; });
    }
    static void release(const std::string& key) { server().rawGet("/_release?key=" + key); }

    template <class T>
    static Ref<T> as(const Value& v) {
        return v.as<T>();
    }

    // Turns the main run loop until the source is no longer loading.
    static bool waitLoaded(const Value& source, double seconds = 10.0) {
        auto* s = dynamic_cast<kx::KXDataSource*>(source.object().get());
        return s && kx_test::runMainLoopUntil([s] { return !s->isLoading(); }, seconds);
    }

    resource_test::ResourceWorld resources;
    log_test::ConsoleLogCapture log;
};

}  // namespace data_test
