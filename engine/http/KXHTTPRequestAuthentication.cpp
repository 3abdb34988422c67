// Answering a server's (401) or a proxy's (407) challenge: the authentication object made from
// the response, credentials looked up in a fixed order (the session stores, the URL and the
// request's fields, the saved credentials, the delegate, the dialog), applied to the message
// and the request restarted, or the request failed. Server and proxy run the same code on
// their own fields; a proxy never gets the server's credentials, and no credential goes to a
// proxy that did not ask for it.
#include "engine/http/KXAuthenticationDialog.h"
#include "engine/http/KXHTTPRequest.h"
#include "engine/http/KXHTTPRequestShared.h"
#include "engine/foundation/KXLog.h"
#include "platform/device/Keychain.h"
#include "platform/net/CredentialStorage.h"
#include "platform/foundation/Condition.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/net/HTTPAuthentication.h"
#include "platform/net/HTTPMessage.h"
#include "platform/net/HTTPReadStream.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"

#include <thread>

namespace kx {

using http::Shared;

namespace {

// Keys of one session store entry. Server and proxy entries both carry the authentication object,
// the credentials and the scheme; a server entry adds the URL and, when there is one, the realm,
// while a proxy entry adds host and port. applyCredentialsFor writes them and the two findSession
// methods match on them, so a renamed or dropped key makes entries impossible to find.
constexpr const char* kEntryAuthentication = "Authentication";
constexpr const char* kEntryCredentials = "Credentials";
constexpr const char* kEntryURL = "URL";
constexpr const char* kEntryScheme = "AuthenticationScheme";
constexpr const char* kEntryRealm = "AuthenticationRealm";
constexpr const char* kEntryHost = "Host";
constexpr const char* kEntryPort = "Port";

// An empty string counts as set; only a value that is no string is unset. A user name with the
// password "" is therefore a complete pair in the look-ups below.
bool isSet(const Value& v) { return v.isString(); }

// Null credentials give an empty Value, so callers can compare or test the result with isString()
// without looking at the dictionary first.
Value credentialText(const Ref<Dictionary>& credentials, const char* key) {
    return credentials ? credentials->objectForKey(key) : Value();
}

Ref<Dictionary> makeCredentials(const std::string& user, const std::string& password) {
    auto d = Dictionary::make();
    d->setObjectForKey(Value(user), Value(plat::kHTTPAuthenticationUsername));
    d->setObjectForKey(Value(password), Value(plat::kHTTPAuthenticationPassword));
    return d;
}

// The credentials for `user`; a scheme that needs an account domain also gets one: the
// configured domain, else the part before the backslash of a domain-qualified name (the rest is
// then the user), else the fallback, else "".
Ref<Dictionary> credentialsFor(const std::string& user, const std::string& password,
                               const Ref<plat::HTTPAuthentication>& auth, const Value& configuredDomain,
                               const Value& fallbackDomain) {
    auto credentials = makeCredentials(user, password);
    // Only schemes that need a domain split the name. With no configured domain, CORP\ann has its
    // first backslash at index 4: the domain becomes CORP and the user ann. With the configured
    // domain EU the same name is left whole, and for Basic it is also sent whole.
    if (auth && auth->requiresAccountDomain()) {
        std::string domainText;
        if (configuredDomain.isString() && !configuredDomain.str().empty()) {
            domainText = configuredDomain.str();
        } else if (auto slash = user.find('\\'); slash != std::string::npos) {
            domainText = user.substr(0, slash);
            credentials->setObjectForKey(Value(user.substr(slash + 1)), Value(plat::kHTTPAuthenticationUsername));
        } else if (fallbackDomain.isString()) {
            domainText = fallbackDomain.str();
        }
        // Set even when the text is empty, so a scheme that needs a domain finds the key in each
        // case.
        credentials->setObjectForKey(Value(domainText), Value(plat::kHTTPAuthenticationAccountDomain));
    }
    return credentials;
}

// A realm that was never learned becomes nullopt and not "", so the protection space is built
// without a realm instead of with an empty one.
std::optional<std::string> realmText(const Value& realm) {
    if (realm.isString()) return realm.str();
    return std::nullopt;
}

// Name and password must both be equal. credentialsRejected relies on this to delete a saved
// credential only when it is the very pair the server refused.
bool sameCredentials(const Ref<Dictionary>& credentials, const plat::URLCredential& saved) {
    return credentialText(credentials, plat::kHTTPAuthenticationUsername) == Value(saved.user) &&
           credentialText(credentials, plat::kHTTPAuthenticationPassword) == Value(saved.password);
}

// One request at a time looks for credentials and asks for them, so that a request challenged
// while another's challenge is answered finds what that answer stored (the session's entry, the
// saved credential) instead of asking the user a second time. The turn is a flag under the shared
// lock, not the lock itself: the look-up asks the credential store and the keychain, which may
// log or wait for another process's hold of the keychain file, and no request's lock nor the
// shared lock is held across that. A request waits for its turn with its own lock let go; the
// thread that has the turn may take it again (a report made when it lets go of the request's lock
// may answer another challenge in place).
class AuthenticationTurn {
public:
    // Called with the request's lock held. If the turn is free or already this thread's, it
    // returns without letting go of that lock; otherwise it lets go while it waits, so after
    // construction the caller must check again that its request is still alive and unchanged.
    explicit AuthenticationTurn(KXRequestLock& requestLock) {
        auto& s = Shared::get();
        const auto me = std::this_thread::get_id();
        {
            std::lock_guard l(s.delegateAuthenticationLock);
            // Tested before the wait, because a thread that already has the turn would otherwise
            // wait for itself for ever. The inner object only marks itself nested.
            if (holder() == me) {
                nested_ = true;
                return;
            }
            if (holder() == std::thread::id()) {
                holder() = me;
                return;
            }
        }
        // The order of these two declarations matters: destruction runs backwards, so the shared
        // lock is released before the request's lock is taken again. Swapped, the thread would
        // wait for the request's lock while holding the shared one, which the class promises not
        // to do.
        KXRequestLock::LetGo waiting(requestLock);
        std::unique_lock l(s.delegateAuthenticationLock);
        // A default-constructed thread id stands for no holder. The predicate is checked under the
        // lock after each wake-up, so of several threads woken together just one finds the turn
        // free and the rest go on waiting.
        freed().wait(l, [] { return holder() == std::thread::id(); });
        holder() = me;
    }
    ~AuthenticationTurn() {
        // A nested turn leaves the holder in place, since the outer object on the same thread
        // still needs it.
        if (nested_) return;
        {
            std::lock_guard l(Shared::get().delegateAuthenticationLock);
            holder() = std::thread::id();
        }
        // Notified after the lock is released, so a woken thread does not at once block on it. All
        // waiters are woken, and the predicate picks one.
        freed().notify_all();
    }
    AuthenticationTurn(const AuthenticationTurn&) = delete;
    AuthenticationTurn& operator=(const AuthenticationTurn&) = delete;

private:
    // Never destroyed: a request on a thread the application detached may answer a challenge
    // while static objects are torn down at exit.
    static std::thread::id& holder() {
        static auto& h = *new std::thread::id();
        return h;
    }
    static plat::Condition& freed() {
        static auto& c = *new plat::Condition("another request's turn to answer its challenge");
        return c;
    }
    bool nested_ = false;
};

// For credentials that could not be put on the message. Credentials that ran out or were refused
// end in failAuthentication instead, with the shared authentication error.
Ref<Error> applyError(bool proxy) {
    return http::makeError(KXInternalErrorWhileApplyingCredentialsType,
                           proxy ? "Failed to apply proxy credentials to request" : "Failed to apply credentials to request");
}

}  // namespace

Ref<plat::HTTPAuthentication> KXHTTPRequest::requestAuthentication() const {
    // The reference is copied under the fields' lock, so the caller keeps a usable object even if
    // answerChallenge replaces or clears the field meanwhile.
    std::lock_guard f(fieldsLock_);
    return requestAuthentication_;
}

Ref<plat::HTTPAuthentication> KXHTTPRequest::proxyAuthentication() const {
    std::lock_guard f(fieldsLock_);
    return proxyAuthentication_;
}

// ---- answering a challenge ----

void KXHTTPRequest::attemptToApplyCredentialsAndResume() {
    // The value 2 selects the proxy path and any other value the server path, so callers such as
    // retryUsingSuppliedCredentials need not know who sent the challenge.
    if (authenticationNeeded() == 2) {
        attemptToApplyProxyCredentialsAndResume();
        return;
    }
    answerChallenge(false);
}

void KXHTTPRequest::attemptToApplyProxyCredentialsAndResume() { answerChallenge(true); }

// Handles one challenge from start to end. It makes or updates the authentication object, sorts
// out refusals and spent attempts, then tries the credentials already on the request, the
// session's entry and findCredentials in turn. Each path either restarts the request, fails it,
// leaves it waiting for the delegate or dialog, or returns because something else has taken the
// request over.
void KXHTTPRequest::answerChallenge(bool proxy) {
    // Declared before the lock, so it is destroyed after it: the lock is a member, and the request
    // must outlive the unlock even if the last other reference goes away while the lock is let go.
    auto keep = strongSelf();
    std::unique_lock lock(cancelledLock_);
    if (error() || isCancelled()) return;

    Ref<plat::HTTPMessage> response;
    Ref<plat::HTTPMessage> message;
    {
        std::lock_guard f(fieldsLock_);
        if (readStream_) response = readStream_->responseHeader();
        message = request_;
    }
    // The stores are asked with the request's lock let go: a cancellation, or a redirect or
    // restart that gave the request a new message, ends this answer there.
    auto gone = [this, &message] {
        // Compares the message with the one seen at the start, as a restart is visible only
        // through a new message object. When this is true the method must return without touching
        // the request, because whoever changed it now drives it.
        if (error() || isCancelled()) return true;
        std::lock_guard f(fieldsLock_);
        return request_ != message;
    };
    Ref<plat::HTTPAuthentication> auth = proxy ? proxyAuthentication() : requestAuthentication();
    // No object yet means the first challenge of this exchange. A response that yields none, or
    // one for the other side (a server challenge on the proxy path, say), cannot be answered and
    // ends the request.
    if (!auth) {
        auth = response ? plat::HTTPAuthentication::fromResponse(*response) : nullptr;
        if (!auth || auth->isProxy() != proxy) {
            cancelLoad();
            failWithError(http::makeError(KXInternalErrorWhileApplyingCredentialsType,
                                          "Failed to get authentication object from response headers"));
            return;
        }
        {
            std::lock_guard f(fieldsLock_);
            (proxy ? proxyAuthentication_ : requestAuthentication_) = auth;
        }
        if (proxy) setProxyAuthenticationScheme(Value(auth->method()));
        else setAuthenticationScheme(Value(auth->method()));
    } else if (response) {
        // Each new challenge of the exchange updates the object: a refusal of the credentials
        // just sent turns it invalid, so they are never sent again as they are.
        auth->updateWithResponse(*response);
    }

    // Written on each pass, so a realm left from an earlier challenge is cleared when the scheme
    // works with an account domain or the server names none. The session and keychain look-ups
    // below read it from the request.
    Value realm;
    if (!auth->requiresAccountDomain()) {
        if (auto r = auth->realm()) realm = Value(*r);
    }
    if (proxy) setProxyAuthenticationRealm(realm);
    else setAuthenticationRealm(realm);

    int reason = 0;
    // An invalid object is dropped first, so that the next answer builds a new one from the
    // response. Only a bad user name or password leads to another try with other credentials; any
    // other reason ends the request.
    if (!auth->isValid(&reason)) {
        {
            std::lock_guard f(fieldsLock_);
            (proxy ? proxyAuthentication_ : requestAuthentication_) = nullptr;
        }
        if (reason == plat::HTTPAuthentication::kErrorBadUserName ||
            reason == plat::HTTPAuthentication::kErrorBadPassword) {
            credentialsRejected(proxy, lock);
        } else {
            failAuthentication();
        }
        return;
    }

    // applyCredentialsFor counts each try, including those that fail, so an endless run of
    // challenges stops here.
    int attempts = proxy ? proxyAuthenticationRetryCount() : authenticationRetryCount();
    if (attempts >= kMaxAuthenticationAttempts) {
        failAuthentication();
        return;
    }

    cancelLoad();
    // Credentials still on the request were not refused, since a refusal would have taken the
    // branch above. Sending them again continues an exchange of several legs, and no new look-up
    // is needed.
    Ref<Dictionary> applied = proxy ? proxyCredentials() : requestCredentials();
    if (applied) {
        bool ntlm = auth->method() == plat::kHTTPAuthenticationSchemeNTLM;
        // NTLM takes two applications. The first look-up makes the count 1; the server's next
        // challenge arrives with attempts 1 and applies again, making it 2. A third challenge
        // finds 2, is not answered, and ends below as an authentication failure.
        if (!(ntlm && attempts > 1) && applyCredentialsFor(proxy, applied)) {
            // Applying may have written to the keychain with the request's lock let go, so the
            // request is checked again before it is restarted.
            if (gone()) return;
            lock.unlock();
            restartWithCredentials(proxy);
            return;
        }
        if (gone()) return;
        // Read again because the call above may have added one. An NTLM try that started at 1 and
        // failed now shows 2 and is reported as failed authentication; a first try that failed
        // shows 1 and is reported as an apply error.
        attempts = proxy ? proxyAuthenticationRetryCount() : authenticationRetryCount();
        if (ntlm && attempts == 2) failAuthentication();
        else failWithError(applyError(proxy));
        return;
    }

    // A scheme that takes no user name and password cannot be answered here; the request
    // must end rather than hold its queue slot for ever.
    if (!auth->requiresUserNameAndPassword()) {
        failWithError(applyError(proxy));
        return;
    }

    // Held in an optional so that it can be given up before the request is restarted or failed,
    // and other requests do not wait through that. The check after it is needed because waiting
    // lets go of the request's lock.
    std::optional<AuthenticationTurn> turn(std::in_place, cancelledLock_);
    if (gone()) return;
    if (useSessionPersistence()) {
        auto entry = proxy ? findSessionProxyAuthenticationCredentials() : findSessionAuthenticationCredentials();
        if (entry) {
            Value c = entry->objectForKey(kEntryCredentials);
            // An entry that cannot be applied is removed from the session store by
            // applyCredentialsFor, and the search goes on with findCredentials.
            bool answered = c.isDictionary() && applyCredentialsFor(proxy, c.dictionary());
            if (gone()) return;
            if (answered) {
                // The turn ends only after applyCredentialsFor has stored the session entry, so
                // the next request in line finds it.
                turn.reset();
                lock.unlock();
                restartWithCredentials(proxy);
                return;
            }
        }
    }
    auto credentials = proxy ? findProxyCredentials() : findCredentials();
    if (gone()) return;
    if (!credentials) {
        // True means that the delegate, a block or the dialog will answer. The request then stays
        // unfinished until retryUsingSuppliedCredentials or cancelAuthentication is called.
        if (askOrShowDialog(proxy)) return;
        turn.reset();
        failAuthentication();
        return;
    }
    bool answered = applyCredentialsFor(proxy, credentials);
    if (gone()) return;
    turn.reset();
    if (answered) {
        lock.unlock();
        restartWithCredentials(proxy);
    } else {
        failWithError(applyError(proxy));
    }
}

// Runs when the server or proxy refused what was sent. It removes the refused pair from the
// session store, the keychain and the request, tries another session entry, then asks. The caller
// has already cleared the authentication object and passes its own held lock, so that it can be
// released before a restart.
void KXHTTPRequest::credentialsRejected(bool proxy, std::unique_lock<KXRequestLock>& lock) {
    Ref<plat::HTTPMessage> message;
    {
        std::lock_guard f(fieldsLock_);
        message = request_;
    }
    auto gone = [this, &message] {
        if (error() || isCancelled()) return true;
        std::lock_guard f(fieldsLock_);
        return request_ != message;
    };
    std::optional<AuthenticationTurn> turn(std::in_place, cancelledLock_);
    Ref<Dictionary> rejected = proxy ? proxyCredentials() : requestCredentials();
    if (rejected) {
        if (proxy) removeProxyAuthenticationCredentialsFromSessionStore(rejected);
        else removeAuthenticationCredentialsFromSessionStore(rejected);
        // A saved credential the server has just refused is not offered again.
        auto theURL = url();
        if (proxy) {
            Value pHost = proxyHost();
            if (pHost.isString()) {
                // Host, port and realm are copied while the lock is still held, because the
                // request's fields may change once it is let go. The lock is held again when this
                // block ends.
                const std::string host = pHost.str();
                const int port = proxyPort();
                const Value realm = proxyAuthenticationRealm();
                KXRequestLock::LetGo asking(cancelledLock_);
                auto saved = savedCredentialsForProxy(host, port, "", realm);
                // Another request may have saved a newer password meanwhile. If ann/old was
                // refused and the keychain holds ann/new, the pairs differ and the saved one
                // stays.
                if (saved && sameCredentials(rejected, *saved)) removeCredentialsForProxy(host, port, realm);
            }
        } else if (theURL && theURL->host()) {
            const std::string host = *theURL->host();
            const std::string scheme = theURL->scheme().value_or("");
            const int port = theURL->port().value_or(0);
            const Value realm = authenticationRealm();
            KXRequestLock::LetGo asking(cancelledLock_);
            auto saved = savedCredentialsForHost(host, port, scheme, realm);
            if (saved && sameCredentials(rejected, *saved)) removeCredentialsForHost(host, port, scheme, realm);
        }
    }
    // Without this, the next answerChallenge would find the refused credentials on the request and
    // send them again.
    if (proxy) setProxyCredentials(nullptr);
    else setRequestCredentials(nullptr);
    if (gone()) return;

    int attempts = proxy ? proxyAuthenticationRetryCount() : authenticationRetryCount();
    if (attempts >= kMaxAuthenticationAttempts) {
        turn.reset();
        failAuthentication();
        return;
    }

    // The refused entry is gone by now, so an entry found here holds other credentials, such as
    // those another request stored while this one waited for its turn.
    if (useSessionPersistence()) {
        auto entry = proxy ? findSessionProxyAuthenticationCredentials() : findSessionAuthenticationCredentials();
        Ref<plat::HTTPMessage> response;
        {
            std::lock_guard f(fieldsLock_);
            if (readStream_) response = readStream_->responseHeader();
        }
        // The old object was invalid and has been dropped, so a new one is made from the same
        // response. It must be in the field before applyCredentialsFor runs, which reads it from
        // there.
        auto fresh = entry && response ? plat::HTTPAuthentication::fromResponse(*response) : nullptr;
        if (fresh && fresh->isProxy() == proxy) {
            {
                std::lock_guard f(fieldsLock_);
                (proxy ? proxyAuthentication_ : requestAuthentication_) = fresh;
            }
            Value c = entry->objectForKey(kEntryCredentials);
            bool answered = c.isDictionary() && applyCredentialsFor(proxy, c.dictionary());
            if (gone()) return;
            if (answered) {
                // The load is still open on this path: answerChallenge came here before reaching
                // its own cancelLoad.
                cancelLoad();
                turn.reset();
                lock.unlock();
                restartWithCredentials(proxy);
                return;
            }
        }
    }
    {
        std::lock_guard f(fieldsLock_);
        lastActivityTime_.reset();
    }
    if (askOrShowDialog(proxy)) return;
    turn.reset();
    failAuthentication();
}

// The dialog is tried only when no delegate, queue or block takes the question. Both parts refuse
// a synchronous request, so for one of those this is false and the caller fails it.
bool KXHTTPRequest::askOrShowDialog(bool proxy) {
    if (proxy) return willAskDelegateForProxyCredentials() || showProxyAuthenticationDialog();
    return willAskDelegateForCredentials() || showAuthenticationDialog();
}

void KXHTTPRequest::restartWithCredentials(bool proxy) {
    // The legs of a connection-bound scheme must travel on one connection, with or without
    // a body.
    auto auth = proxy ? proxyAuthentication() : requestAuthentication();
    // Must be set before startRequest, which sends the next leg. On a new connection the server
    // would not recognise the exchange begun on the old one.
    if (auth && auth->requiresOrderedRequests()) setShouldAttemptPersistentConnection(true);
    startRequest();
}

void KXHTTPRequest::failAuthentication() {
    // answerChallenge calls this with the lock already held and cancelAuthentication without it,
    // so the lock has to allow the same thread to take it twice.
    std::lock_guard lock(cancelledLock_);
    // Makes a late call harmless: a dialog dismissed after the request has already ended changes
    // nothing.
    if (error() || isCancelled()) return;
    cancelLoad();
    failWithError(Shared::get().authenticationError);
    // The request ends here, so a body file it made is not kept for a retry that never comes.
    if (didCreateTemporaryPostDataFile()) {
        removeTemporaryUploadFile();
        removeTemporaryCompressedUploadFile();
        setDidCreateTemporaryPostDataFile(false);
    }
}

// ---- finding credentials ----

Ref<Dictionary> KXHTTPRequest::findCredentials() {
    Value user, pass;
    auto theURL = url();
    if (theURL && theURL->user() && theURL->password()) {
        user = Value(*theURL->user());
        pass = Value(*theURL->password());
    } else if (auto main = mainRequest(); main && isSet(main->username()) && isSet(main->password())) {
        user = main->username();
        pass = main->password();
    } else if (isSet(username()) && isSet(password())) {
        user = username();
        pass = password();
    } else if (useKeychainPersistence() && theURL && theURL->host()) {
        // Read before the lock is let go, so the look-up uses the realm of the challenge being
        // answered.
        const Value realm = authenticationRealm();
        std::optional<plat::URLCredential> saved;
        {
            // The store may log or wait for the keychain file: the caller looks, after, whether the
            // request changed meanwhile.
            KXRequestLock::LetGo asking(cancelledLock_);
            // A missing port becomes 0 and a missing scheme "". Saving and removing use the same
            // defaults; a different one in any of the three places would name another protection
            // space, and saved credentials would not be found.
            saved = savedCredentialsForHost(*theURL->host(), theURL->port().value_or(0),
                                            theURL->scheme().value_or(""), realm);
        }
        if (saved) {
            user = Value(saved->user);
            pass = Value(saved->password);
        }
    }
    if (!isSet(user) || !isSet(pass)) return nullptr;
    return credentialsFor(user.str(), pass.str(), requestAuthentication(), domain(), Value());
}

Ref<Dictionary> KXHTTPRequest::findProxyCredentials() {
    Value user, pass;
    // There is no URL step here. The main request's proxy pair comes first, then this request's
    // own, then the keychain, and as above a name without a password is passed over.
    if (auto main = mainRequest(); main && isSet(main->proxyUsername()) && isSet(main->proxyPassword())) {
        user = main->proxyUsername();
        pass = main->proxyPassword();
    } else if (isSet(proxyUsername()) && isSet(proxyPassword())) {
        user = proxyUsername();
        pass = proxyPassword();
    } else if (Value pHost = proxyHost(); pHost.isString() && useKeychainPersistence()) {
        // The server's credentials are never offered to a proxy, and saved proxy credentials
        // are read only when the request keeps credentials in the keychain at all.
        const int port = proxyPort();
        const Value realm = proxyAuthenticationRealm();
        std::optional<plat::URLCredential> saved;
        {
            KXRequestLock::LetGo asking(cancelledLock_);
            saved = savedCredentialsForProxy(pHost.str(), port, "", realm);
        }
        if (saved) {
            user = Value(saved->user);
            pass = Value(saved->password);
        }
    }
    if (!isSet(user) || !isSet(pass)) return nullptr;
    // Without a domain of its own or in the name, a proxy shares the server's.
    return credentialsFor(user.str(), pass.str(), proxyAuthentication(), proxyDomain(), domain());
}

// ---- applying ----

bool KXHTTPRequest::applyCredentials(const Ref<Dictionary>& credentials) { return applyCredentialsFor(false, credentials); }
bool KXHTTPRequest::applyProxyCredentials(const Ref<Dictionary>& credentials) {
    return applyCredentialsFor(true, credentials);
}

// Puts the credentials on the current message and, if that works, remembers them in the session,
// on the request and in the keychain, as far as each is switched on. A true result does not mean
// that the request is unchanged, because the keychain step lets go of the lock.
bool KXHTTPRequest::applyCredentialsFor(bool proxy, const Ref<Dictionary>& credentials) {
    // Counted before any check, so that a try with nothing to apply also moves towards the limit
    // in answerChallenge.
    if (proxy) setProxyAuthenticationRetryCount(proxyAuthenticationRetryCount() + 1);
    else setAuthenticationRetryCount(authenticationRetryCount() + 1);
    auto auth = proxy ? proxyAuthentication() : requestAuthentication();
    Ref<plat::HTTPMessage> message;
    {
        std::lock_guard f(fieldsLock_);
        message = request_;
    }
    if (!credentials || !auth || !message) return false;
    if (!auth->applyCredentials(*message, *credentials)) {
        // Credentials that this scheme will not take are dropped from the session, so later
        // requests do not pick up the same entry. If they were never stored, nothing is removed.
        if (proxy) removeProxyAuthenticationCredentialsFromSessionStore(credentials);
        else removeAuthenticationCredentialsFromSessionStore(credentials);
        return false;
    }
    if (useSessionPersistence()) {
        auto entry = Dictionary::make();
        // The object is kept along with the credentials so that a later request can answer before
        // it is challenged; see applySessionCredentialsBeforeChallenge.
        entry->setObjectForKey(Value(auth), Value(kEntryAuthentication));
        entry->setObjectForKey(Value(credentials), Value(kEntryCredentials));
        if (proxy) {
            entry->setObjectForKey(proxyHost(), Value(kEntryHost));
            entry->setObjectForKey(Value(proxyPort()), Value(kEntryPort));
            entry->setObjectForKey(Value(auth->method()), Value(kEntryScheme));
            storeProxyAuthenticationCredentialsInSessionStore(entry);
        } else {
            entry->setObjectForKey(Value(url()), Value(kEntryURL));
            entry->setObjectForKey(Value(auth->method()), Value(kEntryScheme));
            // Left out when unknown. findSessionAuthenticationCredentials compares realms only
            // when both sides have one, so an entry without it matches any realm.
            if (Value realm = authenticationRealm(); realm.isString()) entry->setObjectForKey(realm, Value(kEntryRealm));
            storeAuthenticationCredentialsInSessionStore(entry);
        }
    }
    // The next challenge finds them here: answerChallenge applies them again while they are valid,
    // and credentialsRejected learns from them what to remove.
    if (proxy) setProxyCredentials(credentials);
    else setRequestCredentials(credentials);
    // Saved last, with the request's lock let go: the caller looks whether the request changed
    // while the keychain was written.
    if (useKeychainPersistence()) {
        if (proxy) saveProxyCredentialsToKeychain(credentials);
        else saveCredentialsToKeychain(credentials);
    }
    return true;
}

// Credentials known from the session go with the first attempt (the server's only when the
// caller set no "Authorization" of its own).
void KXHTTPRequest::applySessionCredentialsBeforeChallenge(bool proxy) {
    // Unlike applyCredentialsFor, this neither counts an attempt nor records the credentials on
    // the request. If a challenge comes all the same, answerChallenge still goes through its full
    // look-up.
    if (!useSessionPersistence()) return;
    auto entry = proxy ? findSessionProxyAuthenticationCredentials() : findSessionAuthenticationCredentials();
    if (!entry) return;
    Value c = entry->objectForKey(kEntryCredentials);
    auto credentials = c.isDictionary() ? c.dictionary() : nullptr;
    auto auth = entry->objectForKey(kEntryAuthentication).as<plat::HTTPAuthentication>();
    // An entry stored without an authentication object has no challenge to answer, so a server
    // entry with a name and password is sent as Basic. A proxy entry of this kind is not used
    // before a challenge.
    if (!auth) {
        if (!proxy && credentials) {
            Value u = credentialText(credentials, plat::kHTTPAuthenticationUsername);
            Value p = credentialText(credentials, plat::kHTTPAuthenticationPassword);
            if (u.isString() && p.isString()) addBasicAuthenticationHeaderWithUsernameAndPassword(u.str(), p.str());
        }
        return;
    }
    Ref<plat::HTTPMessage> message;
    {
        std::lock_guard f(fieldsLock_);
        message = request_;
    }
    // Validity is tested before the object is asked to write to the message. An entry that fails
    // is removed below, so it is not tried again for each new request.
    if (message && credentials && auth->isValid() && auth->applyCredentials(*message, *credentials)) {
        if (proxy) {
            setProxyAuthenticationScheme(entry->objectForKey(kEntryScheme));
        } else {
            setAuthenticationScheme(entry->objectForKey(kEntryScheme));
        }
    } else if (credentials) {
        if (proxy) removeProxyAuthenticationCredentialsFromSessionStore(credentials);
        else removeAuthenticationCredentialsFromSessionStore(credentials);
    }
}

void KXHTTPRequest::addBasicAuthenticationHeaderWithUsernameAndPassword(const std::string& user,
                                                                        const std::string& pass) {
    // Basic joins name and password with a colon and encodes the result in Base64: ann and pw give
    // ann:pw, sent as YW5uOnB3.
    addRequestHeader("Authorization", "Basic " + base64forData(Data::fromString(user + ":" + pass)));
    setAuthenticationScheme(Value(plat::kHTTPAuthenticationSchemeBasic));
}

// ---- session stores ----

std::vector<Ref<Dictionary>> KXHTTPRequest::sessionCredentialsStore() {
    auto& s = Shared::get();
    // The list is copied under the lock, so the caller can walk it while other requests add or
    // remove entries.
    std::lock_guard l(s.sessionCredentialsLock);
    return s.sessionCredentialsStore;
}

std::vector<Ref<Dictionary>> KXHTTPRequest::sessionProxyCredentialsStore() {
    auto& s = Shared::get();
    std::lock_guard l(s.sessionCredentialsLock);
    return s.sessionProxyCredentialsStore;
}

namespace {

// The caller holds the session lock. It removes the first match and returns at once, as erasing
// invalidates the iterator.
void removeByCredentials(std::vector<Ref<Dictionary>>& store, const Ref<Dictionary>& credentials) {
    for (auto it = store.begin(); it != store.end(); ++it) {
        auto c = (*it)->objectForKey(kEntryCredentials);
        if (c.isDictionary() && c.dictionary() == credentials) {
            store.erase(it);
            return;
        }
    }
}

void storeEntry(std::vector<Ref<Dictionary>>& store, const Ref<Dictionary>& entry) {
    Value c = entry->objectForKey(kEntryCredentials);
    // Removing first keeps one entry for each set of credentials. If the same set is applied at /a
    // and then at /b of one host, only the /b entry remains, and a request for /a still finds it
    // as a near match.
    if (c.isDictionary()) removeByCredentials(store, c.dictionary());
    store.push_back(entry);
}

}  // namespace

void KXHTTPRequest::storeAuthenticationCredentialsInSessionStore(const Ref<Dictionary>& entry) {
    auto& s = Shared::get();
    std::lock_guard l(s.sessionCredentialsLock);
    storeEntry(s.sessionCredentialsStore, entry);
    // Published while the lock is still held, so the flag and the store cannot be changed in a
    // different order by two threads.
    s.publishSessionStoresLocked();
}

void KXHTTPRequest::storeProxyAuthenticationCredentialsInSessionStore(const Ref<Dictionary>& entry) {
    auto& s = Shared::get();
    std::lock_guard l(s.sessionCredentialsLock);
    storeEntry(s.sessionProxyCredentialsStore, entry);
    s.publishSessionStoresLocked();
}

void KXHTTPRequest::removeAuthenticationCredentialsFromSessionStore(const Ref<Dictionary>& credentials) {
    auto& s = Shared::get();
    std::lock_guard l(s.sessionCredentialsLock);
    removeByCredentials(s.sessionCredentialsStore, credentials);
    s.publishSessionStoresLocked();
}

void KXHTTPRequest::removeProxyAuthenticationCredentialsFromSessionStore(const Ref<Dictionary>& credentials) {
    auto& s = Shared::get();
    std::lock_guard l(s.sessionCredentialsLock);
    removeByCredentials(s.sessionProxyCredentialsStore, credentials);
    s.publishSessionStoresLocked();
}

// The caller holds the session lock. The flags let the findSession methods skip that lock when a
// store is empty; the release here pairs with their acquire. Any code that changes a store must
// call this, or new entries stay unseen.
void http::Shared::publishSessionStoresLocked() {
    sessionCredentialsStored.store(!sessionCredentialsStore.empty(), std::memory_order_release);
    sessionProxyCredentialsStored.store(!sessionProxyCredentialsStore.empty(), std::memory_order_release);
}

Ref<Dictionary> KXHTTPRequest::findSessionAuthenticationCredentials() {
    auto& s = Shared::get();
    // Most sessions store nothing: neither the lock nor the request's fields are taken then.
    if (!s.sessionCredentialsStored.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard l(s.sessionCredentialsLock);
    // Looked at again under the lock, because another request may have removed the last entry
    // after the flag was read.
    if (s.sessionCredentialsStore.empty()) return nullptr;
    auto theURL = url();
    if (!theURL) return nullptr;
    Value realm = authenticationRealm();
    Value user = username(), pass = password();
    Ref<Dictionary> near;
    for (const auto& entry : s.sessionCredentialsStore) {
        auto entryURL = entry->objectForKey(kEntryURL).as<plat::URL>();
        if (!entryURL) continue;
        // An entry for the same URL is exact; one with the same host, port and scheme is near,
        // whatever its path. Ports are compared as the URLs give them, so a URL that writes its
        // port and one that leaves it out are not near.
        bool exact = entryURL->isEqual(*theURL);
        bool nearMatch = !exact && http::asciiLowercase(entryURL->host().value_or("")) ==
                                       http::asciiLowercase(theURL->host().value_or("")) &&
                         entryURL->port() == theURL->port() &&
                         http::asciiLowercase(entryURL->scheme().value_or("")) ==
                             http::asciiLowercase(theURL->scheme().value_or(""));
        // The first near entry that passes the tests below is kept, and the loop then goes on only
        // in search of an exact one.
        if (!exact && (!nearMatch || near)) continue;
        Value entryRealm = entry->objectForKey(kEntryRealm);
        // Before a challenge the request may not know its realm yet, and an unknown realm on
        // either side rules nothing out.
        if (realm.isString() && entryRealm.isString() && realm.str() != entryRealm.str()) continue;
        // A request with a name and password of its own accepts only an entry with that same pair,
        // so two accounts on one host are not mixed up.
        if (user.isString() && pass.isString()) {
            auto c = entry->objectForKey(kEntryCredentials).dictionary();
            if (credentialText(c, plat::kHTTPAuthenticationUsername) != user ||
                credentialText(c, plat::kHTTPAuthenticationPassword) != pass)
                continue;
        }
        if (exact) return entry;
        near = entry;
    }
    return near;
}

Ref<Dictionary> KXHTTPRequest::findSessionProxyAuthenticationCredentials() {
    auto& s = Shared::get();
    if (!s.sessionProxyCredentialsStored.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard l(s.sessionCredentialsLock);
    if (s.sessionProxyCredentialsStore.empty()) return nullptr;
    Value pHost = proxyHost();
    if (!pHost.isString()) return nullptr;
    for (const auto& entry : s.sessionProxyCredentialsStore) {
        Value h = entry->objectForKey(kEntryHost);
        Value p = entry->objectForKey(kEntryPort);
        // Host and port must both be equal. The realm and the request's own proxy name are not
        // compared here, unlike in the server's look-up.
        if (h.isString() && h.str() == pHost.str() && p.isNumber() && p.intValue() == proxyPort()) return entry;
    }
    return nullptr;
}

// ---- saved credentials (the keychain file) ----

void KXHTTPRequest::saveCredentialsToKeychain(const Ref<Dictionary>& credentials) {
    auto theURL = url();
    Value u = credentialText(credentials, plat::kHTTPAuthenticationUsername);
    Value p = credentialText(credentials, plat::kHTTPAuthenticationPassword);
    // Without a host there is no protection space to save under, and half a pair could not be used
    // later, so nothing is written.
    if (!theURL || !theURL->host() || !u.isString() || !p.isString()) return;
    plat::URLCredential c{u.str(), p.str(), plat::URLCredential::Persistence::Permanent};
    const Value realm = authenticationRealm();
    // All that comes from the request has been read by now, so the write does not depend on fields
    // that may change while the lock is let go.
    KXRequestLock::LetGo asking(cancelledLock_);
    saveCredentialsForHost(c, *theURL->host(), theURL->port().value_or(0), theURL->scheme().value_or(""), realm);
}

void KXHTTPRequest::saveProxyCredentialsToKeychain(const Ref<Dictionary>& credentials) {
    Value u = credentialText(credentials, plat::kHTTPAuthenticationUsername);
    Value p = credentialText(credentials, plat::kHTTPAuthenticationPassword);
    Value pHost = proxyHost();
    if (!pHost.isString() || !u.isString() || !p.isString()) return;
    plat::URLCredential c{u.str(), p.str(), plat::URLCredential::Persistence::Permanent};
    const int port = proxyPort();
    const Value realm = proxyAuthenticationRealm();
    // As for the server, host, port and realm are already copies when the lock is let go for the
    // write.
    KXRequestLock::LetGo asking(cancelledLock_);
    saveCredentialsForProxy(c, pHost.str(), port, realm);
}

namespace {

// A keychain that could not be read or written: the request goes on as if nothing were kept, and
// says why.
void logKeychainFailure(const char* what, const plat::URLProtectionSpace& space, int status) {
    if (status == plat::Keychain::kSuccess) return;
    // Only two kinds of failure add a reason: a keychain held by another process, and an input or
    // output error that left a message. The text starts with a space because it follows the status
    // directly in the format below; for other failures it is empty.
    const std::string why = status == plat::Keychain::kBusy ? std::string(" (another process holds it)")
                            : status == plat::Keychain::kIO && !plat::Keychain::lastFailure().empty()
                                ? " (" + plat::Keychain::lastFailure() + ")"
                                : std::string();
    _KXLogVerbose(kKXLogWarning, "%@ for %@:%@ failed: the keychain answered %@%@", Value(what), Value(space.host),
                  Value(space.port), Value(status), Value(why));
}

// The status goes to the log only. Callers see just the optional, and treat a failed read that
// gives no credential like a keychain with nothing saved.
std::optional<plat::URLCredential> savedCredentialsFor(const plat::URLProtectionSpace& space) {
    int status = plat::Keychain::kSuccess;
    auto saved = plat::CredentialStorage::defaultCredentialForProtectionSpace(space, &status);
    logKeychainFailure("Reading saved credentials", space, status);
    return saved;
}

}  // namespace

void KXHTTPRequest::saveCredentialsForHost(const plat::URLCredential& credential, const std::string& host, int port,
                                           const std::string& protocol, const Value& realm) {
    // Host, port, protocol and realm together form the key. Saving, looking up and removing must
    // pass the same four, or they reach different credentials.
    const auto space = plat::URLProtectionSpace::server(host, port, protocol, realmText(realm));
    logKeychainFailure("Saving credentials",
                       space, plat::CredentialStorage::setDefaultCredentialForProtectionSpace(credential, space));
}

void KXHTTPRequest::saveCredentialsForProxy(const plat::URLCredential& credential, const std::string& host, int port,
                                            const Value& realm) {
    const auto space = plat::URLProtectionSpace::proxy(host, port, realmText(realm));
    logKeychainFailure("Saving proxy credentials", space,
                       plat::CredentialStorage::setDefaultCredentialForProtectionSpace(credential, space));
}

std::optional<plat::URLCredential> KXHTTPRequest::savedCredentialsForHost(const std::string& host, int port,
                                                                         const std::string& protocol,
                                                                         const Value& realm) {
    return savedCredentialsFor(plat::URLProtectionSpace::server(host, port, protocol, realmText(realm)));
}

std::optional<plat::URLCredential> KXHTTPRequest::savedCredentialsForProxy(const std::string& host, int port,
                                                                          const std::string&, const Value& realm) {
    // The protocol argument is ignored, as the proxy space is built from host, port and realm
    // alone. The save and remove methods for proxies do not take one.
    return savedCredentialsFor(plat::URLProtectionSpace::proxy(host, port, realmText(realm)));
}

void KXHTTPRequest::removeCredentialsForHost(const std::string& host, int port, const std::string& protocol,
                                             const Value& realm) {
    const auto space = plat::URLProtectionSpace::server(host, port, protocol, realmText(realm));
    logKeychainFailure("Removing saved credentials", space,
                       plat::CredentialStorage::removeCredentialForProtectionSpace(space));
}

void KXHTTPRequest::removeCredentialsForProxy(const std::string& host, int port, const Value& realm) {
    const auto space = plat::URLProtectionSpace::proxy(host, port, realmText(realm));
    logKeychainFailure("Removing saved proxy credentials", space,
                       plat::CredentialStorage::removeCredentialForProtectionSpace(space));
}

// ---- the delegate and the dialog ----

bool KXHTTPRequest::willAskDelegateForCredentials() {
    if (isSynchronous()) return false;
    Ref<Object> target = delegate();
    // The queue stands in only when there is no delegate at all. A delegate that does not respond
    // to the message hides the queue, and then only the block is left.
    if (!target) target = queue();
    if (!((target && target->respondsTo("authenticationNeededForRequest:")) || authenticationNeededBlock())) return false;
    auto self = strongSelf();
    // Posted to the main thread, with a reference that keeps the request alive until it runs. The
    // true result says that somebody will be asked, not that credentials have been supplied.
    http::onMainThread([self] { self->askDelegateForCredentials(); });
    return true;
}

bool KXHTTPRequest::willAskDelegateForProxyCredentials() {
    if (isSynchronous()) return false;
    Ref<Object> target = delegate();
    if (!target) target = queue();
    // The same rule as for the server, with the proxy's own message and block: a delegate that
    // answers only server challenges is not asked about a proxy.
    if (!((target && target->respondsTo("proxyAuthenticationNeededForRequest:")) || proxyAuthenticationNeededBlock()))
        return false;
    auto self = strongSelf();
    http::onMainThread([self] { self->askDelegateForProxyCredentials(); });
    return true;
}

void KXHTTPRequest::askDelegateForCredentials() {
    // Looked up again instead of being passed along, since the delegate may have been replaced
    // between the post and this call.
    Ref<Object> target = delegate();
    if (!target) target = queue();
    if (target && target->respondsTo("authenticationNeededForRequest:")) {
        target->perform("authenticationNeededForRequest:", Value(strongSelf()));
    } else if (auto b = authenticationNeededBlock()) {
        b();
    }
}

void KXHTTPRequest::askDelegateForProxyCredentials() {
    Ref<Object> target = delegate();
    if (!target) target = queue();
    if (target && target->respondsTo("proxyAuthenticationNeededForRequest:")) {
        target->perform("proxyAuthenticationNeededForRequest:", Value(strongSelf()));
    } else if (auto b = proxyAuthenticationNeededBlock()) {
        b();
    }
}

bool KXHTTPRequest::showAuthenticationDialog() {
    // The dialog has to be allowed on the request, with separate switches for server and proxy.
    // When it is not, the caller goes on to fail the request.
    if (isSynchronous() || !shouldPresentAuthenticationDialog()) return false;
    auto self = strongSelf();
    http::onMainThread([self] { KXAuthenticationDialog::presentAuthenticationDialogForRequest(self); });
    return true;
}

bool KXHTTPRequest::showProxyAuthenticationDialog() {
    if (isSynchronous() || !shouldPresentProxyAuthenticationDialog()) return false;
    auto self = strongSelf();
    http::onMainThread([self] { KXAuthenticationDialog::presentAuthenticationDialogForRequest(self); });
    return true;
}

void KXHTTPRequest::retryUsingSuppliedCredentials() {
    auto self = strongSelf();
    // Callable from any thread: the work moves to the request's own thread, and the captured
    // reference keeps the request alive until then.
    threadForRequest(this)->perform([self] {
        bool hasMessage;
        {
            std::lock_guard f(self->fieldsLock_);
            hasMessage = self->request_ != nullptr;
        }
        // With a message already built, the request was under way and its challenge is answered.
        // Without one there is nothing to apply credentials to, so the request runs from the
        // beginning.
        if (hasMessage) self->attemptToApplyCredentialsAndResume();
        else self->main();
    });
}

void KXHTTPRequest::cancelAuthentication() {
    auto self = strongSelf();
    // Refusing to give credentials ends the request with the authentication error, and not as a
    // cancelled request. It runs on the request's thread, like the retry above.
    threadForRequest(this)->perform([self] { self->failAuthentication(); });
}

}  // namespace kx
