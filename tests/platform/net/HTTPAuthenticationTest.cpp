// Answers to authentication challenges: text the server chose goes back into a field of ours,
// and must never end or split it.
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/URL.h"
#include "platform/net/HTTPAuthentication.h"
#include "platform/net/HTTPMessage.h"
#include "platform/runtime/Dictionary.h"

namespace plat {
namespace {

const kx::Ref<kx::Dictionary>& credentials() {
    static const auto c = kx::Dictionary::of({{kHTTPAuthenticationUsername, "user"},
                                              {kHTTPAuthenticationPassword, "secret"}});
    return c;
}

// The field the challenge's answer adds to a request, or none when it is not answered.
std::optional<std::string> answer(const HTTPMessage& challenge) {
    auto auth = HTTPAuthentication::fromResponse(challenge);
    if (!auth) return std::nullopt;
    auto request = HTTPMessage::request("GET", URL::withString("http://example.com/a"));
    if (!auth->applyCredentials(*request, *credentials())) return std::nullopt;
    return request->headerField("Authorization");
}

TEST(HTTPAuthentication, ChallengeTextNeverEndsOrSplitsTheAnswer) {
    // Read from a head as received: a bare CR inside a line is a blank, not a line end.
    auto head = HTTPMessage::responseWithHead("HTTP/1.1 401 x\r\nWWW-Authenticate: Digest nonce=\"a\rb\"\r\n\r\n");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->headerField("WWW-Authenticate"), "Digest nonce=\"a b\"");
    auto field = answer(*head);
    ASSERT_TRUE(field);
    EXPECT_NE(field->find("nonce=\"a b\""), std::string::npos) << *field;

    // Fields made otherwise: a control character in what would be sent back is not answered.
    struct Case {
        const char* name;
        std::string challenge;
        bool answered;
    };
    const Case cases[] = {
        {"plain", "Digest realm=\"r\", nonce=\"n\", opaque=\"o\"", true},
        {"CR in the nonce", "Digest realm=\"r\", nonce=\"a\rb\"", false},
        {"LF in the realm", "Digest realm=\"r\nX-Injected: 1\", nonce=\"n\"", false},
        {"NUL in the opaque", std::string("Digest nonce=\"n\", opaque=\"o\0p\"", 30), false},
        {"DEL in the realm", "Digest realm=\"r\x7f\", nonce=\"n\"", false},
        {"a tab is text", "Digest realm=\"r\tr\", nonce=\"n\"", true},
    };
    for (const Case& c : cases) {
        auto response = HTTPMessage::response(401, "Unauthorized");
        response->addHeaderField("WWW-Authenticate", c.challenge);
        auto answered = answer(*response);
        EXPECT_EQ(answered.has_value(), c.answered) << c.name;
        if (answered) {
            EXPECT_EQ(answered->find_first_of(std::string("\r\n\0", 3)), std::string::npos) << c.name;
            // An opaque the server did not send is not invented.
            EXPECT_EQ(answered->find("opaque") != std::string::npos, c.challenge.find("opaque") != std::string::npos)
                << c.name;
        }
    }
}

}  // namespace
}  // namespace plat
