// A value stays data in every kind of place the engine puts one: it is placed by where it lands
// (a URL's component, a phone number, a file path, a page's text, attribute, link, script or
// style, a script's string or code, a request's header), never by the name of what holds it.
#include <functional>
#include <string>

#include "MacroFixture.h"
#include "engine/http/KXHTTPRequest.h"
#include "platform/foundation/MainThreadWait.h"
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
        // text, and a comment: every character but letters, digits and blanks as a reference
        {"<p>$ITEM(t)</p>", "<p>&#60;script src&#61;&#47;&#47;evil&#46;example&#47;x&#46;js</p>", nullptr},
        {"<!-- $ITEM(c) -->", "<!-- &#45;&#45;&#62;&#60;script src&#61;&#47;&#47;evil&#46;example&#47;x&#46;js -->", nullptr},
        {"<script>var a = 1;</script><p>$ITEM(t)</p>",
         "<script>var a = 1;</script><p>&#60;script src&#61;&#47;&#47;evil&#46;example&#47;x&#46;js</p>", nullptr},
        // links whose scheme a value made are refused unless a page may follow them
        {"<a href=\"$ITEM(u)\">Link</a>", "<a href=\"\">Link</a>",
         "The value of $ITEM(u) is a javascript: link and is left out of the page"},
        {"<a href='$ITEM(sp)'>Link</a>", "<a href=''>Link</a>",
         "The value of $ITEM(sp) is a javascript: link and is left out of the page"},
        {"<iframe src=\"$ITEM(dh)\"></iframe>", "<iframe src=\"\"></iframe>",
         "The value of $ITEM(dh) is a data: link and is left out of the page"},
        {"<img src=\"$ITEM(di)\">", "<img src=\"\">", "The value of $ITEM(di) is a data: link and is left out of the page"},
        {"<div style=\"background:url($ITEM(u))\">", "<div style=\"background:url()\">",
         "The value of $ITEM(u) is a javascript: link and is left out of the page"},
        // other links are escaped for their part of the URL, then for the attribute
        {"<a href=\"$ITEM(ok)\">", "<a href=\"http&#58;&#47;&#47;ok&#46;example&#47;a&#63;b&#61;1&#38;c&#61;&#34;x&#34;\">",
         nullptr},
        {"<a href=\"http://h/read?id=$ITEM(q)&amp;s=1\">", "<a href=\"http://h/read?id=tea&#37;26admin&#37;3D1&#37;23x&amp;s=1\">",
         nullptr},
        {"<a href=$ITEM(un)>x</a>", "<a href=http&#58;&#47;&#47;x&#47;&#32;onmouseover&#61;alert&#40;1&#41;>x</a>", nullptr},
        // attributes
        {"<div title='$ITEM(ti)'>", "<div title='&#39; onclick&#61;&#39;alert&#40;1&#41;'>", nullptr},
        {"<p $ITEM(attr)>x</p>", "<p >x</p>",
         "The value of $ITEM(attr) is no name of an attribute that may be named and is left out of the page"},
        {"<input $ITEM(flag)>", "<input checked>", nullptr},
        // scripts: a string's content inside one, else a literal, every mark an escape
        {"<script>var t = '$ITEM(s)'; var n = $ITEM(s);</script>",
         R"x(<script>var t = '\u0027\u003balert\u00281\u0029\u002f\u002f\u003c\u002fscript'; var n = '\u0027\u003balert\u00281\u0029\u002f\u002f\u003c\u002fscript';</script>)x",
         nullptr},
        {"<button onclick=\"show('$ITEM(s2)')\">", R"x(<button onclick="show('x&#92;u0027&#92;u0029&#92;u003balert&#92;u0028&#92;u00271')">)x",
         nullptr},
        {"<button onclick=\"go($ITEM(s2))\">",
         R"x(<button onclick="go(&#39;x&#92;u0027&#92;u0029&#92;u003balert&#92;u0028&#92;u00271&#39;)">)x", nullptr},
        {"<a href=\"javascript:show('$ITEM(pct)')\">",
         R"x(<a href="javascript:show('&#92;u002527&#92;u0029&#92;u003balert&#92;u00281&#92;u0029&#92;u003b&#92;u002f&#92;u002f')">)x",
         nullptr},
        // style
        {"<div style=\"color:$ITEM(s2)\">", R"x(<div style="color:x&#92;27 &#92;29 &#92;3b alert&#92;28 &#92;27 1">)x", nullptr},
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_EQ(macros().resolveHtmlWithItem(Value::configured(c.page), Value(item)), Value(c.placed)) << c.page;
        if (c.line) {
            EXPECT_EQ(log.count(c.line), 1) << c.page << "\n" << log.all();
        }
    }
}

// The reader follows the page engine's tokenizer: where a comment, a raw text or RCDATA
// element and script data end, and how a link reads once it is whole. Where it cannot tell
// how the page goes on, the value is left out with a line.
TEST_F(MacroPlaces, ThePageReaderFollowsTheTokenizerAndRefusesWhatItCannotTell) {
    struct Case {
        const char* page;
        const char* v;
        const char* placed;
        const char* why;  // why it was left out, if it was
    } cases[] = {
        // every way a comment ends
        {"<!--><a href=\"$ITEM(v)\">", "javascript:x()", "<!--><a href=\"\">", "a javascript: link"},
        {"<!---><a href=\"$ITEM(v)\">", "javascript:x()", "<!---><a href=\"\">", "a javascript: link"},
        {"<!-- x --!><a href=\"$ITEM(v)\">", "javascript:x()", "<!-- x --!><a href=\"\">", "a javascript: link"},
        {"<!-- <!--><a href=\"$ITEM(v)\">", "javascript:x()", "<!-- <!--><a href=\"\">", "a javascript: link"},
        // RCDATA, ended by its own end tag only
        {"<textarea><!-- </textarea><a href=\"$ITEM(v)\">", "javascript:x()", "<textarea><!-- </textarea><a href=\"\">",
         "a javascript: link"},
        {"<textarea></textareax><a href=\"$ITEM(v)\">", "javascript:x()",
         "<textarea></textareax><a href=\"javascript&#58;x&#40;&#41;\">", nullptr},
        // script data: "</scripts" ends nothing; "<!--" and "<script" make "</script>" end nothing
        {"<script>var a = '</scripts>'; var v = $ITEM(v);</script>", "javascript:x()",
         R"(<script>var a = '</scripts>'; var v = 'javascript\u003ax\u0028\u0029';</script>)", nullptr},
        {"<script>\n<!--\nvar s = '<script>';\nvar t = '</script>';\nf($ITEM(v));\n-->\n</script>", "javascript:x()",
         "<script>\n<!--\nvar s = '<script>';\nvar t = '</script>';\nf('javascript\\u003ax\\u0028\\u0029');\n-->\n</script>",
         nullptr},
        // a link is judged whole, as the browser reads it
        {"<a href=\"$ITEM(v):x()\">", "javascript", "<a href=\":x()\">", "a javascript: link"},
        {"<a href=\"java&#115;cript:f($ITEM(v))\">", "javascript:x()",
         "<a href=\"java&#115;cript:f(&#39;javascript&#92;u003ax&#92;u0028&#92;u0029&#39;)\">", nullptr},
        {"<img srcset=\"a.png 1x, $ITEM(v) 2x\">", "javascript:x()", "<img srcset=\"a.png 1x,  2x\">", "a javascript: link"},
        // a refresh whose link is left out goes with it: one without its link reloads the page
        // itself for ever, and the page's text never shows
        {"<meta http-equiv=\"refresh\" content=\"0; url=$ITEM(v)\"><p>Read on</p>", "javascript:x()",
         "<meta http-equiv=\"refresh\" content=\"\"><p>Read on</p>", "a javascript: link"},
        {"<p>a</p><meta content=0;url=$ITEM(v) http-equiv=refresh><p>b</p>", "javascript:x()",
         "<p>a</p><meta content=\"\" http-equiv=refresh><p>b</p>", "a javascript: link"},
        {"<a href=\"$ITEM(v)\">", "mailto:a@b.c", "<a href=\"mailto&#58;a&#64;b&#46;c\">", nullptr},
        // what the reader does not follow
        {"<svg><a href=\"$ITEM(v)\">", "x", "<svg><a href=\"\">", "inside svg or math markup, which the reader does not follow"},
        {"<script type=\"text/template\"><p>$ITEM(v)</p></script>", "x",
         "<script type=\"text/template\"><p></p></script>",
         "in a script of type text/template, which the reader does not follow"},
        {"<iframe srcdoc=\"<p>$ITEM(v)</p>\">", "x", "<iframe srcdoc=\"<p></p>\">",
         "in a page inside an attribute, which the reader does not follow"},
        {"<textarea></$ITEM(v)>", "textarea", "<textarea></>", "right after \"<\", where it could end the element or start markup"},
        {"<script>function g() {} /'/.test('a') || f($ITEM(v)); // '\n</script>", "x",
         "<script>function g() {} /'/.test('a') || f(); // '\n</script>", "at a place of the script that cannot be told"},
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_EQ(macros().resolveHtmlWithItem(Value::configured(c.page), Value(Dictionary::of({{"v", c.v}}))), Value(c.placed))
            << c.page;
        const std::string line = std::string("The value of $ITEM(v) is ") + (c.why ? c.why : "") + " and is left out";
        EXPECT_EQ(log.count(c.why ? line : "and is left out"), c.why ? 1 : 0) << c.page << "\n" << log.all();
    }
}

// The one table: a hostile value in each kind of place.
TEST_F(MacroPlaces, AHostileValueStaysDataInEveryKindOfPlace) {
    auto inUrl = [this](const char* text) {
        return [this, text](const Value& item) { return macros().resolveUrlWithItem(Value::configured(text), item).str(); };
    };
    auto inPage = [this](const char* text) {
        return [this, text](const Value& item) { return macros().resolveHtmlWithItem(Value::configured(text), item).str(); };
    };
    auto inScript = [this](const char* text) {
        return [this, text](const Value& item) {
            return macros().resolveScriptWithItemAndKeyIncludeLookups(Value::configured(text), item, {}, true).str();
        };
    };
    // The header fields the loopback server received that the value would have added.
    auto inHeader = [](const Value& item) {
        auto& server = kx_test::TestHTTPServer::shared();
        auto request = kx::KXHTTPRequest::requestWithURL(plat::URL::withString(server.url("/echo")));
        request->addRequestHeader("X-Note", item.dictionary()->objectForKey("v").str());
        plat::DeclaredWait wait("the test's own request, to see what the server received");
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
        {"HTML text", inPage("<p>$ITEM(v)</p>"), "<script src=//evil.example/x.js",
         "<p>&#60;script src&#61;&#47;&#47;evil&#46;example&#47;x&#46;js</p>"},
        {"HTML URL attribute", inPage("<a href=\"$ITEM(v)\">Link</a>"), "javascript:kx_invokeAction('hello')",
         "<a href=\"\">Link</a>"},
        {"HTML attribute", inPage("<div title=\"$ITEM(v)\">"), "\" onmouseover=\"alert(1)",
         "<div title=\"&#34; onmouseover&#61;&#34;alert&#40;1&#41;\">"},
        {"script string", inScript("return 'hi $ITEM(v)';"), "' + alert(1) + '",
         R"(return 'hi \u0027\u0020\u002b\u0020alert\u00281\u0029\u0020\u002b\u0020\u0027';)"},
        {"script outside a string", inScript("var n = $ITEM(v);"), "1+String.fromCharCode(80,87,78)",
         R"(var n = '1\u002bString\u002efromCharCode\u002880\u002c87\u002c78\u0029';)"},
        {"header", inHeader, "a\r\nX-Admin: 1", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.land(Value(Dictionary::of({{"v", c.value}}))), c.landed) << c.place;
    }
    EXPECT_EQ(log.count("The header X-Note is no single line and is left out of the request"), 1) << log.all();
}

}  // namespace
