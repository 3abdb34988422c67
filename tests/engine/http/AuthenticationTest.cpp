// Challenges answered against the loopback server: Basic, Digest and NTLM with right and
// wrong passwords, realms, the session and keychain stores, the delegate, the login dialog
// (driven on screen) and a proxy that asks for its own credentials.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/http/KXAuthenticationDialog.h"
#include "engine/http/KXHTTPRequest.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/device/Keychain.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/ProcessLockWait.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/net/CredentialStorage.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "support/FlagWait.h"
#include "support/MainLoopWait.h"
#include "support/TestHTTPServer.h"

namespace kx {

// Answers challenges from a list of (user, password) pairs; an empty list cancels.
class CredentialsDelegate : public Object {
    KX_DECLARE_CLASS(CredentialsDelegate)
public:
    std::vector<std::pair<std::string, std::string>> answers;
    int asked = 0, proxyAsked = 0;
    bool done = false;

    void authenticationNeeded(Ref<KXHTTPRequest> r) {
        ++asked;
        if (answers.empty()) {
            r->cancelAuthentication();
            return;
        }
        r->setUsername(Value(answers.front().first));
        r->setPassword(Value(answers.front().second));
        answers.erase(answers.begin());
        r->retryUsingSuppliedCredentials();
    }
    void proxyAuthenticationNeeded(Ref<KXHTTPRequest> r) {
        ++proxyAsked;
        r->setProxyUsername(Value("puser"));
        r->setProxyPassword(Value("ppass"));
        r->retryUsingSuppliedCredentials();
    }
    void finished(Ref<KXHTTPRequest>) { done = true; }
};

KX_CLASS(CredentialsDelegate, Object) {
    c.method("authenticationNeededForRequest:", &CredentialsDelegate::authenticationNeeded);
    c.method("proxyAuthenticationNeededForRequest:", &CredentialsDelegate::proxyAuthenticationNeeded);
    c.method("requestFinished:", &CredentialsDelegate::finished);
    c.method("requestFailed:", &CredentialsDelegate::finished);
}

namespace {

using kx_test::runMainLoopUntil;
using kx_test::TestHTTPServer;

Ref<KXHTTPRequest> requestFor(const std::string& url) {
    return KXHTTPRequest::requestWithURL(plat::URL::withString(url));
}

int errorCode(const Ref<KXHTTPRequest>& r) { return r->error() ? static_cast<int>(r->error()->code()) : 0; }

class Authentication : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::filesystem::temp_directory_path() / ("kx-auth-" + std::to_string(::getpid()) + "-" +
                                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(home_ / "Library");
        plat::ApplicationHome::setRoot(home_.string());
        KXHTTPRequest::clearSession();
        for (auto& e : KXHTTPRequest::sessionProxyCredentialsStore())
            KXHTTPRequest::removeProxyAuthenticationCredentialsFromSessionStore(e->objectForKey("Credentials").dictionary());
        plat::CredentialStorage::resetSessionCredentials();
    }
    void TearDown() override {
        kx_test::drainMainLoop(0.1);
        plat::ApplicationHome::setRoot("");
        std::filesystem::remove_all(home_);
    }
    std::filesystem::path home_;
    // These tests drive the synchronous request itself: the test's main thread stands in for
    // the worker the engine makes it on.
    plat::DeclaredWait ownWaits_{"a test of the synchronous request, standing in for a worker"};
};

TEST_F(Authentication, EachSchemeTakesTheRightPasswordAndEndsOnAWrongOne) {
    auto& server = TestHTTPServer::shared();
    struct Case {
        const char* name;
        std::string path;
        std::string user, domain;
        const char* welcome;
    };
    const std::vector<Case> cases = {
        {"basic", "/basic-auth?user=ann&pass=secret", "ann", "", "welcome ann"},
        {"digest", "/digest-auth?user=ann&pass=secret&realm=vault", "ann", "", "welcome ann"},
        {"ntlm", "/ntlm-auth?user=ann&pass=secret&domain=CORP", "ann", "CORP", "welcome CORP/ann"},
        {"ntlm with the domain in the user name", "/ntlm-auth?user=ann&pass=secret&domain=CORP", "CORP\\ann", "",
         "welcome CORP/ann"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        for (bool right : {true, false}) {
            SCOPED_TRACE(right ? "right password" : "wrong password");
            KXHTTPRequest::clearSession();
            auto r = requestFor(server.url(k.path));
            r->setUsername(Value(k.user));
            r->setPassword(Value(right ? "secret" : "guess"));
            if (!k.domain.empty()) r->setDomain(Value(k.domain));
            r->startSynchronous();
            if (right) {
                EXPECT_EQ(errorCode(r), 0);
                EXPECT_EQ(r->responseStatusCode(), 200);
                EXPECT_EQ(r->responseString().str(), k.welcome);
            } else {
                // Refused credentials are never sent again as they were.
                EXPECT_EQ(errorCode(r), KXAuthenticationErrorType);
                EXPECT_LE(r->authenticationRetryCount(), 2);
            }
        }
    }
}

TEST_F(Authentication, NTLMWithABodyKeepsItsLegsOnOneConnection) {
    auto& server = TestHTTPServer::shared();
    auto r = requestFor(server.url("/ntlm-auth?user=ann&pass=secret&domain=CORP"));
    r->setUsername(Value("ann"));
    r->setPassword(Value("secret"));
    r->setDomain(Value("CORP"));
    r->appendPostData(Data::fromString("payload"));
    r->startSynchronous();
    EXPECT_EQ(errorCode(r), 0);
    EXPECT_EQ(r->responseString().str(), "welcome CORP/ann");
}

TEST_F(Authentication, ANegotiateOnlyChallengeFailsInsteadOfHanging) {
    auto& server = TestHTTPServer::shared();
    auto delegate = std::make_shared<CredentialsDelegate>();
    auto r = requestFor(server.url("/negotiate"));
    r->setUsername(Value("ann"));
    r->setPassword(Value("secret"));
    r->setDelegate(delegate);
    r->startAsynchronous();
    ASSERT_TRUE(runMainLoopUntil([&] { return delegate->done; }));
    EXPECT_EQ(errorCode(r), KXInternalErrorWhileApplyingCredentialsType);
}

TEST_F(Authentication, SessionCredentialsServeTheNextRequestAndARealmChangeAsksAgain) {
    auto& server = TestHTTPServer::shared();
    auto first = requestFor(server.url("/basic-auth?user=ann&pass=secret&realm=A"));
    first->setUsername(Value("ann"));
    first->setPassword(Value("secret"));
    first->startSynchronous();
    ASSERT_EQ(first->responseStatusCode(), 200);

    // Same URL, no credentials of its own: the session's go with the first attempt.
    auto second = requestFor(server.url("/basic-auth?user=ann&pass=secret&realm=A"));
    second->startSynchronous();
    EXPECT_EQ(second->responseStatusCode(), 200);
    EXPECT_EQ(second->authenticationRetryCount(), 0);

    // Another realm on the same host: the stored credentials are not the answer, so the
    // delegate is asked, and its answer works.
    auto delegate = std::make_shared<CredentialsDelegate>();
    delegate->answers = {{"bob", "other"}};
    auto third = requestFor(server.url("/basic-auth?user=bob&pass=other&realm=B"));
    third->setDelegate(delegate);
    third->startAsynchronous();
    ASSERT_TRUE(runMainLoopUntil([&] { return delegate->done; }));
    EXPECT_EQ(delegate->asked, 1);
    EXPECT_EQ(errorCode(third), 0);
    EXPECT_EQ(third->responseString().str(), "welcome bob");

    // A cleared session has nothing to present: the next request meets the challenge again.
    KXHTTPRequest::clearSession();
    auto fourth = requestFor(server.url("/basic-auth?user=ann&pass=secret&realm=A"));
    fourth->startSynchronous();
    EXPECT_EQ(fourth->responseStatusCode(), 401);
}

TEST_F(Authentication, TheDelegateIsAskedAgainAfterARefusalAndCanGiveUp) {
    auto& server = TestHTTPServer::shared();
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> answers;
        int asked;
        int code;
    };
    const std::vector<Case> cases = {
        {"wrong then right", {{"ann", "guess"}, {"ann", "secret"}}, 2, 0},
        {"gives up", {}, 1, KXAuthenticationErrorType},
        {"wrong then gives up", {{"ann", "guess"}}, 2, KXAuthenticationErrorType},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        KXHTTPRequest::clearSession();
        auto delegate = std::make_shared<CredentialsDelegate>();
        delegate->answers = k.answers;
        auto r = requestFor(server.url("/digest-auth?user=ann&pass=secret&realm=vault"));
        r->setDelegate(delegate);
        r->startAsynchronous();
        ASSERT_TRUE(runMainLoopUntil([&] { return delegate->done; }));
        EXPECT_EQ(delegate->asked, k.asked);
        EXPECT_EQ(errorCode(r), k.code);
    }
}

TEST_F(Authentication, CredentialsInTheURLWinAndCredentialsNeverFollowARedirectElsewhere) {
    auto& server = TestHTTPServer::shared();
    std::string base = server.url("/");
    std::string withUser = "http://ann:secret@" + base.substr(7) + "basic-auth?user=ann&pass=secret";
    auto r = requestFor(withUser);
    r->setUsername(Value("ann"));
    r->setPassword(Value("wrong"));
    r->startSynchronous();
    EXPECT_EQ(r->responseString().str(), "welcome ann");

    // A redirect to another origin (the HTTPS port) drops the credentials: the challenge
    // there ends the request instead of being answered with them.
    auto hop = requestFor(server.url("/redirect?code=302&to=" + server.tlsURL("/basic-auth?user=ann%26pass=secret")));
    hop->setValidatesSecureCertificate(false);
    hop->setUsername(Value("ann"));
    hop->setPassword(Value("secret"));
    hop->startSynchronous();
    EXPECT_EQ(errorCode(hop), KXAuthenticationErrorType);
}

TEST_F(Authentication, KeychainCredentialsAreSavedInTheKeychainFileAndDroppedWhenRefused) {
    auto& server = TestHTTPServer::shared();
    auto r = requestFor(server.url("/basic-auth?user=ann&pass=secret&realm=K"));
    r->setUseKeychainPersistence(true);
    r->setUsername(Value("ann"));
    r->setPassword(Value("secret"));
    r->startSynchronous();
    ASSERT_EQ(r->responseStatusCode(), 200);
    auto saved = KXHTTPRequest::savedCredentialsForHost("127.0.0.1", server.port(), "http", Value("K"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->password, "secret");
    std::ifstream keychain(plat::Keychain::path());
    EXPECT_TRUE(keychain.good());
    // Nothing of it reaches the preferences folder.
    for (auto& f : std::filesystem::recursive_directory_iterator(home_)) {
        if (f.path().string().find("Preferences") == std::string::npos || !f.is_regular_file()) continue;
        std::ifstream in(f.path());
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text.find("secret"), std::string::npos) << f.path();
    }

    // A later request without credentials finds them, but only when it uses the keychain.
    KXHTTPRequest::clearSession();
    for (bool useKeychain : {false, true}) {
        auto again = requestFor(server.url("/basic-auth?user=ann&pass=secret&realm=K"));
        again->setUseKeychainPersistence(useKeychain);
        again->startSynchronous();
        EXPECT_EQ(again->responseStatusCode(), useKeychain ? 200 : 401);
        KXHTTPRequest::clearSession();
    }

    // A saved password the server refuses is removed, not offered again and again.
    KXHTTPRequest::saveCredentialsForHost({"ann", "stale", plat::URLCredential::Persistence::Permanent}, "127.0.0.1",
                                          server.port(), "http", Value("K"));
    auto refused = requestFor(server.url("/basic-auth?user=ann&pass=secret&realm=K"));
    refused->setUseKeychainPersistence(true);
    refused->startSynchronous();
    EXPECT_EQ(errorCode(refused), KXAuthenticationErrorType);
    EXPECT_FALSE(KXHTTPRequest::savedCredentialsForHost("127.0.0.1", server.port(), "http", Value("K")));
}

// A proxy, whatever its scheme, gets only its own credentials: the server's are right for the
// proxy too, yet they are never offered to it.
TEST_F(Authentication, AProxyGetsOnlyItsOwnCredentials) {
    auto& server = TestHTTPServer::shared();
    struct Case {
        const char* name;
        const char* url;       // the proxy's scheme is in its host's name
        const char* user;      // the server's credentials, and the proxy's when it has any
        const char* password;
        const char* domain;    // NTLM's; none for basic
        bool proxyCredentials;
        bool delegateAnswers;
        int code;
        const char* body;      // when it succeeds
    };
    const Case cases[] = {
        {"basic: proxy credentials set", "http://auth.proxy.test/echo", "puser", "ppass", nullptr, true, false, 0,
         "proxied /echo"},
        {"basic: only server credentials", "http://auth.proxy.test/echo", "puser", "ppass", nullptr, false, false,
         KXAuthenticationErrorType, ""},
        {"basic: the delegate answers for the proxy", "http://auth.proxy.test/echo", "puser", "ppass", nullptr, false,
         true, 0, "proxied /echo"},
        {"NTLM: server credentials only", "http://ntlm.proxy.test/echo", "ann", "secret", "CORP", false, false,
         KXAuthenticationErrorType, ""},
        {"NTLM: proxy credentials", "http://ntlm.proxy.test/echo", "ann", "secret", "CORP", true, false, 0,
         "welcome CORP/ann"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (auto& e : KXHTTPRequest::sessionProxyCredentialsStore())
            KXHTTPRequest::removeProxyAuthenticationCredentialsFromSessionStore(e->objectForKey("Credentials").dictionary());
        auto r = requestFor(k.url);
        r->setProxyHost(Value("127.0.0.1"));
        r->setProxyPort(server.port());
        r->setUsername(Value(k.user));  // the server's, which the proxy must never see
        r->setPassword(Value(k.password));
        if (k.domain) r->setDomain(Value(k.domain));
        r->setShouldPresentProxyAuthenticationDialog(false);
        if (k.proxyCredentials) {
            r->setProxyUsername(Value(k.user));
            r->setProxyPassword(Value(k.password));
            if (k.domain) r->setProxyDomain(Value(k.domain));
        }
        auto delegate = std::make_shared<CredentialsDelegate>();
        if (k.delegateAnswers) {
            r->setDelegate(delegate);
            r->startAsynchronous();
            ASSERT_TRUE(runMainLoopUntil([&] { return delegate->done; }));
            EXPECT_EQ(delegate->proxyAsked, 1);
        } else {
            r->startSynchronous();
        }
        EXPECT_EQ(errorCode(r), k.code);
        if (k.code == 0) {
            EXPECT_EQ(r->responseString().str(), k.body);
        }
    }
}

TEST_F(Authentication, SavedProxyCredentialsAreReadOnlyByRequestsThatUseTheKeychain) {
    auto& server = TestHTTPServer::shared();
    KXHTTPRequest::saveCredentialsForProxy({"puser", "ppass", plat::URLCredential::Persistence::Permanent}, "127.0.0.1",
                                           server.port(), Value("proxy"));
    for (bool useKeychain : {false, true}) {
        SCOPED_TRACE(useKeychain ? "keychain" : "no keychain");
        auto r = requestFor("http://auth.proxy.test/echo");
        r->setProxyHost(Value("127.0.0.1"));
        r->setProxyPort(server.port());
        r->setUseKeychainPersistence(useKeychain);
        r->startSynchronous();
        EXPECT_EQ(errorCode(r), useKeychain ? 0 : KXAuthenticationErrorType);
    }
}

TEST_F(Authentication, ATunnelThroughAProxyIsOpenedOnceTheProxyHasItsCredentials) {
    auto& server = TestHTTPServer::shared();
    auto r = requestFor(server.tlsURL("/basic-auth?user=ann&pass=secret"));
    r->setValidatesSecureCertificate(false);
    r->setProxyHost(Value("127.0.0.1"));
    r->setProxyPort(server.port());
    r->setProxyUsername(Value("puser"));
    r->setProxyPassword(Value("ppass"));
    r->setUsername(Value("ann"));
    r->setPassword(Value("secret"));
    r->startSynchronous();
    ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
    EXPECT_EQ(r->responseString().str(), "welcome ann");
    EXPECT_EQ(r->proxyAuthenticationScheme().str(), "Basic");
    EXPECT_EQ(r->proxyAuthenticationRealm().str(), "proxy");
}

// The keychain file held by another process, as the keychain's own file lock sees it: a request
// that asks the keychain then waits in the store until the hold ends (or its thread's bound passes).
class KeychainFileHold {
public:
    KeychainFileHold() : waitsBefore_(plat::ProcessLockWait::started()) {
        const std::string path = plat::ApplicationHome::libraryDirectory() + "/Keychain.lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
    }
    ~KeychainFileHold() { release(); }
    bool held() const { return held_; }
    void release() {
        if (fd_ >= 0) ::close(fd_);  // closing ends the hold
        fd_ = -1;
    }
    // Whether someone has started to wait for the file since the hold began.
    bool waitedFor() const { return plat::ProcessLockWait::started() > waitsBefore_; }

private:
    int fd_ = -1;
    bool held_ = false;
    std::uint64_t waitsBefore_;
};

// While a request's challenge waits on the keychain (saved credentials looked up or the answering
// ones saved, for the server or the proxy), another thread reads the request and is answered: the
// request's lock is not held across the store. Held, the reader waited for the store's wait.
TEST_F(Authentication, ARequestWaitingOnTheKeychainCanBeReadFromAnotherThread) {
    auto& server = TestHTTPServer::shared();
    struct Case {
        const char* name;
        bool proxy;
        bool credentials;  // given, and saved once they answer; else looked up (none are saved)
        int code;
    };
    const std::vector<Case> cases = {
        {"server, saved credentials looked up", false, false, KXAuthenticationErrorType},
        {"server, answering credentials saved", false, true, 0},
        {"proxy, saved credentials looked up", true, false, KXAuthenticationErrorType},
        {"proxy, answering credentials saved", true, true, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        KXHTTPRequest::clearSession();
        for (auto& e : KXHTTPRequest::sessionProxyCredentialsStore())
            KXHTTPRequest::removeProxyAuthenticationCredentialsFromSessionStore(e->objectForKey("Credentials").dictionary());
        auto r = requestFor(k.proxy ? "http://auth.proxy.test/echo" : server.url("/basic-auth?user=ann&pass=secret&realm=K"));
        r->setUseKeychainPersistence(true);
        r->setShouldPresentAuthenticationDialog(false);
        r->setShouldPresentProxyAuthenticationDialog(false);
        if (k.proxy) {
            r->setProxyHost(Value("127.0.0.1"));
            r->setProxyPort(server.port());
            if (k.credentials) {
                r->setProxyUsername(Value("puser"));
                r->setProxyPassword(Value("ppass"));
            }
        } else if (k.credentials) {
            r->setUsername(Value("ann"));
            r->setPassword(Value("secret"));
        }

        KeychainFileHold hold;
        ASSERT_TRUE(hold.held());
        r->startAsynchronous();
        bool waiting = runMainLoopUntil([&] { return hold.waitedFor(); }, 20);
        std::atomic<bool> read{false};
        std::thread reader([&] {
            (void)r->url();
            (void)r->isCancelled();
            read = true;
        });
        bool answered = waiting && kx_test::becomes(read);
        hold.release();
        reader.join();
        ASSERT_TRUE(runMainLoopUntil([&] { return r->isFinished(); }));
        EXPECT_TRUE(waiting) << "the request never asked the keychain";
        EXPECT_TRUE(answered) << "the reader waited for the keychain";
        EXPECT_EQ(errorCode(r), k.code);
        EXPECT_EQ(plat::CredentialStorage::removeCredentialForProtectionSpace(
                      plat::URLProtectionSpace::server("127.0.0.1", server.port(), "http", std::string("K"))),
                  plat::Keychain::kSuccess);
        EXPECT_EQ(plat::CredentialStorage::removeCredentialForProtectionSpace(
                      plat::URLProtectionSpace::proxy("127.0.0.1", server.port(), std::string("proxy"))),
                  plat::Keychain::kSuccess);
    }
}

// ---- the dialog ----

// The login form is a screen presented over the window: the tests drive it as a user would,
// typing into its fields and tapping the bar's buttons.
class AuthenticationDialog : public Authentication {
protected:
    void SetUp() override {
        Authentication::SetUp();
        window_ = std::make_shared<plat::Window>();
        window_->makeKeyAndVisible();
    }
    void TearDown() override {
        // A form left up answers its requests with a cancel when it goes.
        KXAuthenticationDialog::dismissCurrentDialog();
        ASSERT_TRUE(runMainLoopUntil([] { return KXAuthenticationDialog::currentDialog() == nullptr; }));
        plat::Application::sharedApplication()->setDeviceOrientation(1);
        window_->setHidden(true);
        window_.reset();
        Authentication::TearDown();
    }

    Ref<KXHTTPRequest> start(const std::string& url, const Ref<CredentialsDelegate>& observer) {
        auto r = requestFor(url);
        // The test server's certificate is its own.
        r->setValidatesSecureCertificate(false);
        r->setShouldPresentAuthenticationDialog(true);
        r->setDidFinishSelector("requestFinished:");
        r->setDidFailSelector("requestFailed:");
        // The observer takes no credential questions: a plain object answering only the end.
        r->setFailedBlock([observer] { observer->done = true; });
        r->setCompletionBlock([observer] { observer->done = true; });
        r->startAsynchronous();
        return r;
    }

    // The form on screen for the request, once it has appeared.
    Ref<KXAuthenticationDialog> formFor(const Ref<KXHTTPRequest>& r) {
        Ref<KXAuthenticationDialog> form;
        EXPECT_TRUE(runMainLoopUntil([&] {
            form = KXAuthenticationDialog::currentDialog();
            return form && form->request() == r && form->isVisible() && form->view()->window() == window_;
        }));
        return form && form->request() == r ? form : nullptr;
    }
    static bool tap(const Ref<plat::View>& view) {
        return view && plat::Application::sharedApplication()->tapView(*view);
    }
    static bool tapButton(const Ref<KXAuthenticationDialog>& form, bool login) {
        auto item = login ? form->navigationItem()->rightBarButtonItem() : form->navigationItem()->leftBarButtonItem();
        return item && tap(item->view());
    }
    // Taps the field's cell on screen, then types into whatever took the typing.
    static bool typeInto(const Ref<KXAuthenticationDialog>& form, long row, long section, const std::string& text) {
        auto cell = form->tableView()->cellForRowAtIndexPath(plat::IndexPath::forRowInSection(row, section));
        if (!cell || !tap(cell)) return false;
        auto field = form->textFieldInRowSection(row, section);
        if (!field || !field->isFirstResponder()) return false;
        return plat::typeIntoFirstResponder(text);
    }
    // What a header or footer shows: the text of its title label.
    static std::string shown(const Ref<plat::View>& view) {
        if (!view) return {};
        for (const auto& subview : view->subviews()) {
            if (std::string text = subview->dumpText(); !text.empty()) return text;
        }
        return view->dumpText();
    }
    static std::string footer(const Ref<KXAuthenticationDialog>& form, long section) {
        return shown(form->tableView()->footerViewForSection(section));
    }

    Ref<plat::Window> window_;
};

TEST_F(AuthenticationDialog, OneLoginAnswersEveryRequestThatNeedsTheSameCredentials) {
    auto& server = TestHTTPServer::shared();
    auto a = std::make_shared<CredentialsDelegate>(), b = std::make_shared<CredentialsDelegate>(),
         c = std::make_shared<CredentialsDelegate>();
    auto r1 = start(server.url("/basic-auth?user=ann&pass=secret&n=1"), a);
    auto form = formFor(r1);
    ASSERT_TRUE(form);
    auto r2 = start(server.url("/basic-auth?user=ann&pass=secret&n=2"), b);
    // Another port (the HTTPS one) is another space: it waits for a form of its own.
    auto r3 = start(server.tlsURL("/basic-auth?user=ann&pass=secret"), c);
    ASSERT_TRUE(runMainLoopUntil([&] { return KXAuthenticationDialog::pendingDialogQueue().size() == 2; }));

    EXPECT_EQ(form->navigationBar()->titleText(), "127.0.0.1");
    EXPECT_EQ(form->navigationBar()->promptText(), "Login to this secure server.");
    EXPECT_EQ(footer(form, 0), "Password will be sent in the clear.");
    auto table = form->tableView();
    EXPECT_EQ(table->style(), plat::TableViewStyle::Grouped);
    ASSERT_EQ(table->numberOfSections(), 1);
    ASSERT_EQ(table->numberOfRowsInSection(0), 2);
    EXPECT_FALSE(form->domainField());
    EXPECT_TRUE(form->passwordField()->isSecureTextEntry());
    EXPECT_FALSE(form->usernameField()->isSecureTextEntry());
    // The user name takes the typing from the start.
    EXPECT_TRUE(form->usernameField()->isFirstResponder());
    ASSERT_TRUE(plat::typeIntoFirstResponder("ann"));
    ASSERT_TRUE(typeInto(form, 1, 0, "secret"));
    EXPECT_EQ(form->usernameField()->text(), "ann");
    EXPECT_EQ(form->passwordField()->text(), "secret");
    ASSERT_TRUE(tapButton(form, true));
    ASSERT_TRUE(runMainLoopUntil([&] { return a->done && b->done; }));
    EXPECT_EQ(r1->responseString().str(), "welcome ann");
    EXPECT_EQ(r2->responseString().str(), "welcome ann");
    EXPECT_FALSE(c->done);

    // The other port's form comes next; cancelling it fails its request.
    auto next = formFor(r3);
    ASSERT_TRUE(next);
    EXPECT_NE(next, form);
    EXPECT_EQ(form->view()->window(), nullptr);
    EXPECT_EQ(footer(next, 0), "Password will be sent securely.");
    ASSERT_TRUE(tapButton(next, false));
    ASSERT_TRUE(runMainLoopUntil([&] { return c->done; }));
    EXPECT_EQ(errorCode(r3), KXAuthenticationErrorType);
    ASSERT_TRUE(runMainLoopUntil([&] { return KXAuthenticationDialog::currentDialog() == nullptr; }));
    // Nothing of the forms is left in the window.
    EXPECT_TRUE(window_->subviews().empty());
}

TEST_F(AuthenticationDialog, ACancelledWaitingRequestGetsNoDialogAndEmptyFieldsSendEmptyStrings) {
    auto& server = TestHTTPServer::shared();
    auto a = std::make_shared<CredentialsDelegate>(), b = std::make_shared<CredentialsDelegate>();
    auto r1 = start(server.url("/digest-auth?user=&pass=&realm=vault"), a);
    auto form = formFor(r1);
    ASSERT_TRUE(form);
    auto r2 = start(server.tlsURL("/basic-auth?user=x&pass=y"), b);
    ASSERT_TRUE(runMainLoopUntil([&] { return KXAuthenticationDialog::pendingDialogQueue().size() == 1; }));
    r2->cancel();
    ASSERT_TRUE(runMainLoopUntil([&] { return b->done; }));

    EXPECT_EQ(footer(form, 0), "Password will be sent securely.");
    EXPECT_EQ(shown(form->tableView()->headerViewForSection(0)), "vault");
    ASSERT_TRUE(tapButton(form, true));
    ASSERT_TRUE(runMainLoopUntil([&] { return a->done; }));
    EXPECT_EQ(r1->responseString().str(), "welcome ");
    // The form goes, and the cancelled request gets none after it.
    ASSERT_TRUE(runMainLoopUntil([&] { return KXAuthenticationDialog::currentDialog() == nullptr; }));
    ASSERT_TRUE(runMainLoopUntil([&] { return KXAuthenticationDialog::pendingDialogQueue().empty(); }));
    EXPECT_EQ(KXAuthenticationDialog::currentDialog(), nullptr);
    EXPECT_TRUE(window_->subviews().empty());
}

TEST_F(AuthenticationDialog, AnNTLMChallengeAsksForTheDomain) {
    auto& server = TestHTTPServer::shared();
    auto a = std::make_shared<CredentialsDelegate>();
    auto r = start(server.url("/ntlm-auth?user=ann&pass=secret&domain=CORP"), a);
    auto form = formFor(r);
    ASSERT_TRUE(form);
    auto table = form->tableView();
    ASSERT_EQ(table->numberOfSections(), 2);
    EXPECT_EQ(table->numberOfRowsInSection(1), 1);
    ASSERT_TRUE(form->domainField());
    EXPECT_EQ(form->domainField()->placeholder(), "Domain");
    // The footer is the last section's.
    EXPECT_EQ(footer(form, 0), "");
    EXPECT_EQ(footer(form, 1), "Password will be sent securely.");
    ASSERT_TRUE(plat::typeIntoFirstResponder("ann"));
    ASSERT_TRUE(typeInto(form, 1, 0, "secret"));
    ASSERT_TRUE(typeInto(form, 0, 1, "CORP"));
    ASSERT_TRUE(tapButton(form, true));
    ASSERT_TRUE(runMainLoopUntil([&] { return a->done; }));
    EXPECT_EQ(r->responseString().str(), "welcome CORP/ann");
}

// The screen: presented modally from the window, the bar above a grouped table of field
// cells, the table moved clear of the keyboard, the prompt only while the device is upright.
TEST_F(AuthenticationDialog, TheFormIsAModalScreenThatFollowsTheKeyboardAndTheDevice) {
    auto& server = TestHTTPServer::shared();
    auto a = std::make_shared<CredentialsDelegate>();
    auto r = start(server.url("/basic-auth?user=ann&pass=secret&n=3"), a);
    auto form = formFor(r);
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->presentingViewController());
    EXPECT_TRUE(form->shouldAutorotateToInterfaceOrientation(plat::InterfaceOrientation::LandscapeLeft));
    EXPECT_EQ(form->view()->frame(), plat::applicationFrame());

    auto bar = form->navigationBar();
    auto table = form->tableView();
    EXPECT_EQ(bar->frame().size.height, plat::NavigationBar::kHeight + plat::NavigationBar::kPromptHeight);
    EXPECT_EQ(table->frame().origin.y, bar->frame().size.height);
    EXPECT_EQ(table->frame().size.height, form->view()->bounds().size.height - bar->frame().size.height);
    EXPECT_EQ(table->rectForHeaderInSection(0).size.height, 30);
    EXPECT_EQ(table->rectForFooterInSection(0).size.height, 30);
    for (long row = 0; row < 2; ++row) {
        auto cell = table->cellForRowAtIndexPath(plat::IndexPath::forRowInSection(row, 0));
        ASSERT_TRUE(cell);
        auto field = form->textFieldInRowSection(row, 0);
        EXPECT_TRUE(field->isDescendantOfView(cell.get()));
        EXPECT_EQ(field->placeholder(), row == 0 ? "User" : "Password");
        EXPECT_EQ(field->autocapitalizationType(), plat::TextAutocapitalizationType::None);
        EXPECT_EQ(field->autocorrectionType(), plat::TextAutocorrectionType::No);
    }
    // The user name took the typing, so the keyboard is up and the table scrolls clear of it.
    ASSERT_TRUE(plat::Keyboard::isShown());
    EXPECT_EQ(table->contentInset().bottom, plat::Keyboard::frame().size.height);
    EXPECT_EQ(table->scrollIndicatorInsets().bottom, plat::Keyboard::frame().size.height);

    auto app = plat::Application::sharedApplication();
    app->setDeviceOrientation(3);
    EXPECT_EQ(bar->promptText(), "");
    EXPECT_EQ(bar->frame().size.height, plat::NavigationBar::kHeight);
    EXPECT_EQ(table->frame().origin.y, plat::NavigationBar::kHeight);
    // The window has no screen of its own to object, so the interface turns with the device.
    ASSERT_EQ(app->statusBarOrientation(), 3);
    EXPECT_EQ(form->view()->frame().size.width, plat::applicationFrame().size.height);
    EXPECT_EQ(form->view()->frame().size.height, plat::applicationFrame().size.width);
    app->setDeviceOrientation(1);
    EXPECT_EQ(bar->promptText(), "Login to this secure server.");
    EXPECT_EQ(form->view()->frame(), plat::applicationFrame());

    ASSERT_TRUE(tapButton(form, false));
    ASSERT_TRUE(runMainLoopUntil([&] { return a->done; }));
    EXPECT_EQ(errorCode(r), KXAuthenticationErrorType);
}

// With no window to show the form in, nobody can ever answer it: the request fails at once
// instead of waiting for ever, and so does every request queued behind it.
TEST_F(AuthenticationDialog, WithoutAWindowTheRequestFailsInsteadOfWaiting) {
    window_->setHidden(true);
    auto& server = TestHTTPServer::shared();
    auto a = std::make_shared<CredentialsDelegate>();
    auto r = start(server.url("/basic-auth?user=ann&pass=secret&n=4"), a);
    ASSERT_TRUE(runMainLoopUntil([&] { return a->done; }));
    EXPECT_EQ(errorCode(r), KXAuthenticationErrorType);
    EXPECT_EQ(KXAuthenticationDialog::currentDialog(), nullptr);
    EXPECT_TRUE(KXAuthenticationDialog::pendingDialogQueue().empty());
}

// The footer tells how the password travels for the challenge the form answers: Basic is in
// the clear to a server over plain HTTP, and to a proxy whatever the URL's scheme, as the
// proxy's own connection is plain.
TEST(AuthenticationDialogFooter, NamesHowThePasswordOfItsOwnChallengeTravels) {
    struct Case {
        const char* name;
        int type;
        const char* url;
        const char* serverScheme;
        const char* proxyScheme;
        const char* footer;
    };
    const Case cases[] = {
        {"server Basic over http", KXAuthenticationDialog::kServerDialog, "http://h/", "Basic", nullptr,
         "Password will be sent in the clear."},
        {"server Basic over https", KXAuthenticationDialog::kServerDialog, "https://h/", "Basic", nullptr,
         "Password will be sent securely."},
        {"server Digest over http", KXAuthenticationDialog::kServerDialog, "http://h/", "Digest", nullptr,
         "Password will be sent securely."},
        {"proxy Basic for an https URL", KXAuthenticationDialog::kProxyDialog, "https://h/", nullptr, "Basic",
         "Password will be sent in the clear."},
        {"proxy NTLM, server Basic", KXAuthenticationDialog::kProxyDialog, "http://h/", "Basic", "NTLM",
         "Password will be sent securely."},
    };
    auto table = std::make_shared<plat::TableView>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = requestFor(c.url);
        if (c.serverScheme) r->setAuthenticationScheme(Value(c.serverScheme));
        if (c.proxyScheme) r->setProxyAuthenticationScheme(Value(c.proxyScheme));
        auto form = std::make_shared<KXAuthenticationDialog>();
        form->setRequest(r);
        form->setType(c.type);
        long last = form->numberOfSectionsInTableView(*table) - 1;
        EXPECT_EQ(form->tableViewTitleForFooterInSection(*table, last).value_or(""), c.footer);
    }
}

}  // namespace
}  // namespace kx
