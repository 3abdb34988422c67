// The types that hand the user over to the system: a web page, a custom URL scheme, the
// dialler, the mail composer (or the mail application through a mail URL) and the maps web
// service. All but the composer finish within the perform step; the composer keeps the run
// open until the user sends, saves, cancels or the sending fails.
#include <algorithm>
#include <cctype>
#include <set>

#include "engine/actions/KXNavigationChain.h"
#include "engine/actions/KXActionManager.h"
#include "engine/actions/KXContinuedRun.h"
#include "engine/app/KXAppDelegate.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/resources/KXResourceManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PathString.h"
#include "platform/foundation/PercentEscapes.h"
#include "platform/graphics/Image.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/NavigationController.h"

namespace kx {

namespace {

// The maps web service; a bundle may name another host in its information property list.
constexpr const char* kDefaultMapsBaseUrl = "http://maps.example.com/maps";

bool hasText(const Value& v) { return v.isString() && !v.str().empty(); }
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool openURL(const std::string& url) { return plat::Application::sharedApplication()->openURL(url); }

// A text put into a query is one component: its own "&", "=", "+", "?" and ";" are escaped
// along with what a URL never holds, so item data cannot add parameters of its own.
std::string queryComponent(std::string_view text) { return plat::addPercentEscapes(text, "&=+?;"); }

std::string mapsBaseUrl() {
    Value configured = plat::Bundle::mainBundle()->objectForInfoDictionaryKey("KXMapsBaseUrl");
    return hasText(configured) ? configured.str() : std::string(kDefaultMapsBaseUrl);
}

// "to" list: the array followed by the single address when that is not empty.
std::vector<std::string> addresses(const Dictionary& mail, const char* listKey, const char* oneKey) {
    std::vector<std::string> out;
    if (Ref<Array> list = mail.objectForKey(listKey).array()) {
        for (const Value& a : *list) {
            if (hasText(a)) out.push_back(a.str());
        }
    }
    Value one = mail.objectForKey(oneKey);
    if (hasText(one)) out.push_back(one.str());
    return out;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : ",") + p;
    return out;
}

// The addresses of a mail link's path, each one escaped whole: an address is data (an item's
// field, say), and its own "?", "&", "#" or "," would start the link's header fields or another
// address ("a@x.org?bcc=..." must not add a recipient). Only "@" stays as it is.
std::string mailtoAddresses(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : ",") + plat::addPercentEscapes(p, "/?:&=+$,;");
    return out;
}

char keypadDigit(char c) {
    static const char* groups[] = {"abc", "def", "ghi", "jkl", "mno", "pqrs", "tuv", "wxyz"};
    for (int i = 0; i < 8; ++i) {
        if (std::string_view(groups[i]).find(c) != std::string_view::npos) return static_cast<char>('2' + i);
    }
    return c;
}

// Forwards the composer's answer to the manager that presented it, for the run that did.
class MailForwarder : public plat::MailComposeViewControllerDelegate {
public:
    explicit MailForwarder(KXContinuedRun run) : run_(std::move(run)) {}
    // The mail lacks the attachment it was meant to carry (its download failed).
    bool attachmentMissing = false;
    void mailComposeControllerDidFinishWithResultError(plat::MailComposeViewController& composer,
                                                       plat::MailComposeResult result,
                                                       const Ref<Error>& error) override {
        if (auto m = run_.manager()) m->mailComposeControllerDidFinish(composer, static_cast<int>(result), error, run_.token());
    }

private:
    KXContinuedRun run_;
};

}  // namespace

std::string KXActionManager::buildUrlStringWithBaseAndParameterKeysAndParameterValuesReplaceCRLFs(
    const std::string& base, const Ref<Array>& keys, const Ref<Array>& values, bool replaceCRLFs) {
    if (!keys || keys->empty()) return base;
    std::string url = base + "?";
    for (std::size_t i = 0; i < keys->count(); ++i) {
        // Keys and values pair by index; a key without a value gets an empty one rather than
        // reading past the list.
        Value value = values && i < values->count() ? values->objectAtIndex(i) : Value();
        std::string text = value.isString() ? value.str() : value.isNil() ? "" : value.description();
        // Line breaks written as backslash pairs in the configured text became real ones before
        // its values went in (KXActionParameterTakesEscapes), so they are sent as line breaks; a
        // value's own pair goes as it is.
        (void)replaceCRLFs;
        url += queryComponent(textOf(keys->objectAtIndex(i))) + "=" + queryComponent(text) + "&";
    }
    if (url.ends_with('&')) url.pop_back();
    return url;
}

Ref<Dictionary> KXActionManager::getAttachmentInfoForUrlStringWithFileNameAndMimeType(const Value& urlString,
                                                                                     const Value& fileName,
                                                                                     const Value& mimeType) {
    // Never destroyed: hand-overs may be judged on threads the application detached while static
    // objects are torn down at exit.
    static const auto& images = *new std::set<std::string>{"png", "jpg", "jpeg", "tif", "tiff", "gif", "cgm"};
    static const auto& texts = *new std::set<std::string>{"css", "csv", "htm", "html", "rtf", "vcard", "xml"};
    static const auto& videos = *new std::set<std::string>{"h264", "mp4", "mpeg"};

    std::string ext;
    if (hasText(urlString)) ext = plat::pathExtension(NSStringAdditions::safeFileName(urlString.str()));
    std::string name;
    if (hasText(fileName)) {
        name = fileName.str();
        if (name.find('/') != std::string::npos) name = plat::lastPathComponent(name);
        name = NSStringAdditions::safeFileName(name);
        if (ext.empty()) ext = plat::pathExtension(name);
    }
    std::string finalName;
    if (name.empty()) {
        finalName = ext.empty() ? std::string("attachment") : "attachment." + ext;
    } else if (!ext.empty() && plat::pathExtension(name).empty()) {
        finalName = name + "." + ext;
    } else {
        finalName = name;
    }

    std::string lowerExt = lower(ext);
    std::string mime;
    if (hasText(mimeType)) {
        mime = mimeType.str();
    } else if (images.contains(lowerExt)) {
        mime = "image/" + (lowerExt == "jpg" ? std::string("jpeg") : lowerExt == "tif" ? std::string("tiff") : lowerExt);
    } else if (texts.contains(lowerExt)) {
        mime = "text/" + (lowerExt == "htm" ? std::string("html") : lowerExt);
    } else if (videos.contains(lowerExt)) {
        mime = "video/" + lowerExt;
    } else {
        mime = lowerExt == "txt" ? "text/plain" : "application/octet-stream";
    }
    return Dictionary::of({{Value("fileName"), Value(finalName)}, {Value("ext"), Value(lowerExt)}, {Value("mimeType"), Value(mime)}});
}

void KXActionManager::performHandOverAction(int code) {
    switch (code) {
        case 10:
        case 15: {
            Value base = parameterValueForName("baseUrl");
            if (!hasText(base)) return;
            std::string url = buildUrlStringWithBaseAndParameterKeysAndParameterValuesReplaceCRLFs(
                base.str(), parameterValueForName("parameterKeys").array(), parameterValueForName("parameterValues").array(),
                true);
            if (!openURL(url)) setActionError(Value("Failed to open Browser URL: " + url));
            return;
        }
        case 20: {
            Value url = parameterValueForName("customUrl");
            if (!hasText(url)) return setActionError(Value("Can't open empty Custom URL"));
            if (!openURL(url.str())) setActionError(Value("Failed to open Custom URL: " + url.str()));
            return;
        }
        case 30: {
            Value number = parameterValueForName("number");
            if (!hasText(number)) return setActionError(Value("Can't dial: no phone number was given"));
            std::string lowered = lower(number.str());
            // A leading "+" marks an international number: it is dialled as written.
            std::size_t first = lowered.find_first_not_of(" \t\r\n");
            std::string digits = first != std::string::npos && lowered[first] == '+' ? "+" : "";
            bool dialable = false;
            for (char c : lowered) {
                c = keypadDigit(c);
                if (c >= '0' && c <= '9') {
                    digits += c;
                    dialable = true;
                }
            }
            // Blank, or only signs and letters no key carries: there is nothing to dial.
            if (!dialable) return setActionError(Value("Can't dial \"" + number.str() + "\": it holds no digit to dial"));
            std::string url = "tel:" + digits;
            if (!openURL(url)) setActionError(Value("Failed to dial phone number: " + url));
            return;
        }
        case 40: {
            Ref<Dictionary> mail = Dictionary::make();
            for (const char* key : {"toAddresses", "ccAddresses", "bccAddresses", "toAddress", "ccAddress", "bccAddress",
                                    "subject", "body", "attach", "fileName", "mimeType"}) {
                // A text parameter left out reads as empty text: it is left out here too.
                Value v = parameterValueForName(key);
                if (!v.isNil() && !(v.isString() && v.str().empty())) mail->setObjectForKey(v, Value(key));
            }
            // The body's backslash pairs were replaced in its configured text before its values
            // went in.
            if (plat::MailComposeViewController::canSendMail()) {
                displayMailComposer(mail);
            } else {
                launchMailApp(mail);
            }
            return;
        }
        default:
            return performMapAction(code);
    }
}

void KXActionManager::performMapAction(int code) {
    std::string base = mapsBaseUrl();
    std::string url;
    switch (code) {
        case 50: {
            Value query = parameterValueForName("query");
            if (!hasText(query)) return setActionError(Value("Map query string is empty"));
            Value near = parameterValueForName("near");
            Ref<Array> keys = Array::of({Value("q")});
            Ref<Array> values = Array::of({query});
            if (hasText(near)) {
                keys->addObject(Value("near"));
                values->addObject(near);
            }
            url = buildUrlStringWithBaseAndParameterKeysAndParameterValuesReplaceCRLFs(base, keys, values, true);
            break;
        }
        case 60: {
            Value start = parameterValueForName("start");
            Value destination = parameterValueForName("destination");
            if (!hasText(start) || !hasText(destination)) {
                return setActionError(Value("Both start and destination values required for mapDirections action"));
            }
            url = buildUrlStringWithBaseAndParameterKeysAndParameterValuesReplaceCRLFs(
                base, Array::of({Value("saddr"), Value("daddr")}), Array::of({start, destination}), true);
            break;
        }
        case 70: {
            Value location = parameterValueForName("location");
            if (!hasText(location)) return setActionError(Value("Location value required for mapLocation action"));
            Value label = parameterValueForName("label");
            url = base + "?q=" + queryComponent(location.str());
            if (hasText(label)) url += "(" + queryComponent(label.str()) + ")";
            break;
        }
        case 80: {
            Value label = parameterValueForName("label");
            Value position = parameterValueForName("position");
            if (!hasText(label) || !hasText(position)) {
                return setActionError(Value("Both label and position values required for mapPin action"));
            }
            url = base + "?q=" + queryComponent(label.str()) + "@" + queryComponent(position.str());
            break;
        }
        default:
            return;
    }
    if (!openURL(url)) setActionError(Value("Failed to open map URL"));
}

void KXActionManager::displayMailComposer(const Ref<Dictionary>& mail) {
    Value attach = mail->objectForKey("attach");
    if (attach.isNil() || attach.data() || attach.as<plat::Image>()) return presentMailComposer(mail, nullptr);
    // An attachment by URL: the run stays busy while it downloads, and the composer comes when
    // the download has ended, if the run is still the manager's then (a configuration shown
    // meanwhile abandoned it; a quit took the manager).
    actionContinues_ = true;
    Weak<KXActionManager> weak = std::static_pointer_cast<KXActionManager>(self());
    const std::uint64_t token = runToken_;
    // The action resolved the attachment's URL: what a value put in is not read for macros again.
    KXResourceManager::ResolvedText resolved;
    std::optional<Ref<Dictionary>> atHand =
        KXResourceManager::sharedInstance()->invokeUrlThen(attach, [weak, token, mail](const Ref<Dictionary>& answer) {
            auto manager = weak.lock();
            if (!manager || !manager->isCurrentRun(token)) return;
            manager->presentMailComposer(mail, answer);
            // Nowhere to show it: the run, long past its perform step, ends here.
            if (!manager->actionContinues_) manager->endContinuedRun();
        });
    if (atHand) presentMailComposer(mail, *atHand);
}

void KXActionManager::presentMailComposer(const Ref<Dictionary>& mail, const Ref<Dictionary>& downloaded) {
    // 1. The attachment: given as data or an image, or downloaded from a URL.
    Value attach = mail->objectForKey("attach");
    std::optional<Data> data;
    Ref<plat::Image> image;
    Value sourceUrl;
    bool attachmentMissing = false;
    if (const Data* d = attach.data()) {
        data = *d;
    } else if (auto img = attach.as<plat::Image>()) {
        image = img;
    } else if (downloaded) {
        Value body = downloaded->objectForKey("responseData");
        auto error = downloaded->objectForKey("error").as<Error>();
        if (body.data() && !error) {
            sourceUrl = KXResourceManager::sharedInstance()->resolveUrlString(attach);
            data = *body.data();
        } else {
            if (error) {
                _KXLogVerbose(kKXLogCritical, "Error loading attachment data: %@\nReason: %@",
                              Value(error->localizedDescription()), error->localizedFailureReason());
            }
            setActionError(Value("Unable to load attachment"));
            attachmentMissing = true;
        }
    }
    // 2. Its name and type; an image goes as PNG or JPEG.
    std::string attachmentName, attachmentType;
    if (data || image) {
        Ref<Dictionary> info = getAttachmentInfoForUrlStringWithFileNameAndMimeType(sourceUrl, mail->objectForKey("fileName"),
                                                                                  mail->objectForKey("mimeType"));
        attachmentName = textOf(info->objectForKey("fileName"));
        attachmentType = textOf(info->objectForKey("mimeType"));
        if (image) data = textOf(info->objectForKey("ext")) == "png" ? image->pngData() : image->jpegData(0.8);
    }

    // 3. The composer.
    actionContinues_ = true;
    auto composer = std::make_shared<plat::MailComposeViewController>();
    auto forwarder = std::make_shared<MailForwarder>(KXContinuedRun(*this));
    forwarder->attachmentMissing = attachmentMissing;
    mailDelegate_ = forwarder;
    composer->setMailComposeDelegate(mailDelegate_);
    if (auto to = addresses(*mail, "toAddresses", "toAddress"); !to.empty()) composer->setToRecipients(to);
    if (auto cc = addresses(*mail, "ccAddresses", "ccAddress"); !cc.empty()) composer->setCcRecipients(cc);
    if (auto bcc = addresses(*mail, "bccAddresses", "bccAddress"); !bcc.empty()) composer->setBccRecipients(bcc);
    if (Value subject = mail->objectForKey("subject"); !subject.isNil()) composer->setSubject(textOf(subject));
    if (Value body = mail->objectForKey("body"); !body.isNil()) composer->setMessageBodyIsHTML(textOf(body), false);
    if (data) composer->addAttachmentDataMimeTypeFileName(*data, attachmentType, attachmentName);

    // 4. Shown from the active navigation container. Without one the composer's answer could
    // never come: the run ends here, as failed, instead of staying open for ever.
    Ref<KXAppDelegate> appDelegate = KXAppDelegate::appDelegate();
    std::string why = "there is no application";
    Ref<plat::ViewController> container = appDelegate ? appDelegate->frontNavigationController(&why) : nullptr;
    if (!container) {
        actionContinues_ = false;
        mailDelegate_.reset();
        setActionError(Value("Unable to present mail composer: " + why));
        return;
    }
    mailComposer_ = composer;
    if (auto why = KXNavigationChain::present(*container, composer)) {
        actionContinues_ = false;
        mailDelegate_.reset();
        mailComposer_.reset();
        setActionError(Value(*why));
    }
}

void KXActionManager::launchMailApp(const Ref<Dictionary>& mail) {
    std::vector<std::string> to = addresses(*mail, "toAddresses", "toAddress");
    std::vector<std::string> cc = addresses(*mail, "ccAddresses", "ccAddress");
    std::vector<std::string> bcc = addresses(*mail, "bccAddresses", "bccAddress");
    std::string base = "mailto:" + mailtoAddresses(to);
    Ref<Array> keys = Array::make();
    Ref<Array> values = Array::make();
    auto add = [&](const char* key, const std::string& value) {
        keys->addObject(Value(key));
        values->addObject(Value(value));
    };
    if (!cc.empty()) add("cc", joined(cc));
    if (!bcc.empty()) add("bcc", joined(bcc));
    if (Value subject = mail->objectForKey("subject"); !subject.isNil()) add("subject", textOf(subject));
    if (Value body = mail->objectForKey("body"); !body.isNil()) add("body", textOf(body));
    std::string url = buildUrlStringWithBaseAndParameterKeysAndParameterValuesReplaceCRLFs(base, keys, values, false);
    if (!openURL(url)) setActionError(Value("Failed to invoke mailto URL"));
}

void KXActionManager::mailComposeControllerDidFinish(plat::MailComposeViewController& composer, int result,
                                                     const Ref<Error>&, std::uint64_t token) {
    mailComposer_.reset();
    // The composer of an abandoned run only goes away.
    if (!isCurrentRun(token)) {
        if (auto presenter = composer.presentingViewController()) presenter->dismissViewControllerAnimatedCompletion(true, {});
        return;
    }
    switch (result) {
        case 1:
        case 2:
            if (auto forwarder = std::dynamic_pointer_cast<MailForwarder>(mailDelegate_);
                forwarder && forwarder->attachmentMissing) {
                // The mail went (or was kept) without what it was meant to carry.
                setActionError(Value(std::string("Mail ") + (result == 2 ? "sent" : "saved") +
                                     " without its attachment: Unable to load attachment"));
            } else {
                actionResult_ = kKXActionResultSuccess;
            }
            break;
        case 0:
            actionResult_ = kKXActionResultCancelled;
            break;
        default: {
            actionResult_ = kKXActionResultError;
            auto alert = plat::AlertView::withTitle(localized("strAlert"), localized("errUnableToSendEmail"), nullptr,
                                                    localized("strOK"), {});
            alert->show();
            setActionError(Value("Unable to send email"));
            break;
        }
    }
    // The composer goes whatever the outcome: after a failure the user has read the alert and
    // has nothing left to do in it.
    if (auto presenter = composer.presentingViewController()) presenter->dismissViewControllerAnimatedCompletion(true, {});
    endContinuedRun();
}

}  // namespace kx
