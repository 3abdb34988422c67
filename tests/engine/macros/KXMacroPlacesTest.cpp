// A value stays data in every kind of place the engine puts one: it is placed by where it lands
// (a URL's component, a phone number, a file path, a page's text, attribute, link, script or
// style, a script's string or code, a request's header), never by the name of what holds it.
#include <functional>
#include <string>

#include "MacroFixture.h"
#include "engine/http/KXHTTPRequest.h"
#include "platform/foundation/URL.h"
#include "support/TestHTTPServer.h"

using kx::Dictionary;
using kx::Value;
using macro_test::MacroFixture;

namespace {

class MacroPlaces : public MacroFixture {};

TEST_F(MacroPlaces, PageValuesArePlacedByWhereTheyLand) {
    auto item = Dictionary::of({
        {"t", "<script src=//evil.example/x.js"},
        {"u", "javascript:kx_invokeAction('hello')"},
        {"sp", " JaVa\tScript:alert(1)"},
        {"dh", "data:text/html,<script>alert(1)</script>"},
        {"di", "data:image/png;base64,iVBO"},
        {"ok", "http://ok.example/a?b=1&c=\"x\""},
        {"q", "tea&admin=1#x"},
        {"pct", "%27);alert(1);//"},
        {"un", "http://x/ onmouseover=alert(1)"},
        {"ti", "' onclick='alert(1)"},
        {"c", "--><script src=//evil.example/x.js"},
        {"s", "';alert(1)//</script"},
        {"s2", "x');alert('1"},
        {"attr", "onclick=alert(1)"},
        {"flag", "checked"},
    });
    struct Case {
        const char* page;
        const char* placed;
        const char* line;  // the line that says a value was left out, if one was
    } cases[] = {
        // text, and a comment
        {"<p>$ITEM(t)</p>", "<p>&lt;script src=//evil.example/x.js</p>", nullptr},
        {"<!-- $ITEM(c) -->", "<!-- --&gt;&lt;script src=//evil.example/x.js -->", nullptr},
        {"<script>var a = 1;</script><p>$ITEM(t)</p>", "<script>var a = 1;</script><p>&lt;script src=//evil.example/x.js</p>",
         nullptr},
        // links that run script or hold a page of their own are refused
        {"<a href=\"$ITEM(u)\">Link</a>", "<a href=\"\">Link</a>",
         "The value of $ITEM(u) is a javascript: link and is left out of the page"},
        {"<a href='$ITEM(sp)'>Link</a>", "<a href=''>Link</a>",
         "The value of $ITEM(sp) is a javascript: link and is left out of the page"},
        {"<iframe src=\"$ITEM(dh)\"></iframe>", "<iframe src=\"\"></iframe>",
         "The value of $ITEM(dh) is a data: link and is left out of the page"},
        {"<div style=\"background:url($ITEM(u))\">", "<div style=\"background:url()\">",
         "The value of $ITEM(u) is a javascript: link and is left out of the page"},
        // other links are escaped for the attribute and for their part of the URL
        {"<img src=\"$ITEM(di)\">", "<img src=\"data:image/png;base64,iVBO\">", nullptr},
        {"<a href=\"$ITEM(ok)\">", "<a href=\"http://ok.example/a?b=1&amp;c=&quot;x&quot;\">", nullptr},
        {"<a href=\"http://h/read?id=$ITEM(q)&amp;s=1\">", "<a href=\"http://h/read?id=tea%26admin%3D1%23x&amp;s=1\">",
         nullptr},
        {"<a href=$ITEM(un)>x</a>", "<a href=http://x/&#32;onmouseover&#61;alert(1)>x</a>", nullptr},
        // attributes
        {"<div title='$ITEM(ti)'>", "<div title='&#39; onclick=&#39;alert(1)'>", nullptr},
        {"<p $ITEM(attr)>x</p>", "<p >x</p>", "The value of $ITEM(attr) is no name and is left out of the page"},
        {"<input $ITEM(flag)>", "<input checked>", nullptr},
        // scripts: a string's content inside one, else a literal
        {"<script>var t = '$ITEM(s)'; var n = $ITEM(s);</script>",
         R"x(<script>var t = '\';alert(1)\/\/\u003c\/script'; var n = '\';alert(1)\/\/\u003c\/script';</script>)x",
         nullptr},
        {"<button onclick=\"show('$ITEM(s2)')\">", R"x(<button onclick="show('x\&#39;);alert(\&#39;1')">)x", nullptr},
        {"<button onclick=\"go($ITEM(s2))\">", R"x(<button onclick="go(&#39;x\&#39;);alert(\&#39;1&#39;)">)x", nullptr},
        {"<a href=\"javascript:show('$ITEM(pct)')\">", R"x(<a href="javascript:show('%2527);alert(1);\/\/')">)x", nullptr},
        // style
        {"<div style=\"color:$ITEM(s2)\">", R"x(<div style="color:x\27 \29 \3b alert\28 \27 1">)x", nullptr},
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_EQ(macros().resolveHtmlWithItem(Value(c.page), Value(item)), Value(c.placed)) << c.page;
        if (c.line) {
            EXPECT_EQ(log.count(c.line), 1) << c.page << "\n" << log.all();
        }
    }
}

// The one table: a hostile value in each kind of place.
TEST_F(MacroPlaces, AHostileValueStaysDataInEveryKindOfPlace) {
    auto inUrl = [this](const char* text) {
        return [this, text](const Value& item) { return macros().resolveUrlWithItem(Value(text), item).str(); };
    };
    auto inPage = [this](const char* text) {
        return [this, text](const Value& item) { return macros().resolveHtmlWithItem(Value(text), item).str(); };
    };
    auto inScript = [this](const char* text) {
        return [this, text](const Value& item) {
            return macros().resolveScriptWithItemAndKeyIncludeLookups(Value(text), item, {}, true).str();
        };
    };
    // The header fields the loopback server received that the value would have added.
    auto inHeader = [](const Value& item) {
        auto& server = kx_test::TestHTTPServer::shared();
        auto request = kx::KXHTTPRequest::requestWithURL(plat::URL::withString(server.url("/echo")));
        request->addRequestHeader("X-Note", item.dictionary()->objectForKey("v").str());
        request->startSynchronous();
        std::string head(request->responseData().view());
        std::string added;
        for (std::size_t at = head.find("\nX-"); at != std::string::npos; at = head.find("\nX-", at + 1)) {
            added += head.substr(at + 1, head.find('\r', at) - at - 1) + ";";
        }
        return added;
    };
    struct Case {
        const char* place;
        std::function<std::string(const Value&)> land;
        const char* value;
        const char* landed;
    } cases[] = {
        {"URL query", inUrl("http://h/p?id=$ITEM(v)&role=guest"), "tea&admin=1#x",
         "http://h/p?id=tea%26admin%3D1%23x&role=guest"},
        {"URL path", inUrl("http://h/files/$ITEM(v)/raw"), "../admin?x=1#y", "http://h/files/..%2Fadmin%3Fx=1%23y/raw"},
        {"URL fragment", inUrl("http://h/p#$ITEM(v)"), "a#b&c", "http://h/p#a%23b%26c"},
        {"URL host", inUrl("http://$ITEM(v)/feed"), "evil.example/x?", "http:///feed"},
        {"sms number", inUrl("sms:5550100$ITEM(v)"), "hi&body=evil", "sms:5550100"},
        {"tel number", inUrl("tel:$ITEM(v)"), "555,,1234", "tel:"},
        {"file path", inUrl("file://^/notes/$ITEM(v)"), "../../Library/secret", "file://^/notes/"},
        {"HTML text", inPage("<p>$ITEM(v)</p>"), "<script src=//evil.example/x.js", "<p>&lt;script src=//evil.example/x.js</p>"},
        {"HTML URL attribute", inPage("<a href=\"$ITEM(v)\">Link</a>"), "javascript:kx_invokeAction('hello')",
         "<a href=\"\">Link</a>"},
        {"HTML attribute", inPage("<div title=\"$ITEM(v)\">"), "\" onmouseover=\"alert(1)",
         "<div title=\"&quot; onmouseover=&quot;alert(1)\">"},
        {"script string", inScript("return 'hi $ITEM(v)';"), "' + alert(1) + '", R"(return 'hi \' + alert(1) + \'';)"},
        {"script outside a string", inScript("var n = $ITEM(v);"), "1+String.fromCharCode(80,87,78)",
         "var n = '1+String.fromCharCode(80,87,78)';"},
        {"header", inHeader, "a\r\nX-Admin: 1", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.land(Value(Dictionary::of({{"v", c.value}}))), c.landed) << c.place;
    }
    EXPECT_EQ(log.count("The header X-Note is no single line and is left out of the request"), 1) << log.all();
}

}  // namespace
