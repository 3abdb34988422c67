/*
 * Handles text values by format: what they show, how much room they take, and which views display
 * and edit them. The string from getDisplayStringForObjectWithFormat serves both the measuring and
 * the labels, so a size fits what is drawn; text fields are given the stored text instead, so that
 * reading them back returns it unchanged. Image, web and video formats leave this path for holders
 * and web views. A photo held as a picture is written to a cache file when its edit view is
 * filled, and the table of files written so far is shared between calls on the main thread.
 */
#include "engine/types/KXTypeTextHelper.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "engine/macros/KXMacroHtml.h"
#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/foundation/NSStringAdditions.h"
#include "engine/resources/KXResourceManager.h"
#include "engine/types/KXDataTypeHelper.h"
#include "engine/types/KXTypeImageHelper.h"
#include "engine/types/KXTypeSizing.h"
#include "engine/types/KXTypeViews.h"
#include "engine/ui/KXStyle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathString.h"
#include "platform/foundation/Text.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/StringDrawing.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"

namespace kx {

namespace {

// A fixed run, so the display gives away neither the text nor its length.
constexpr std::string_view kSecureText = "**********";

// Replaces every occurrence in place; nothing to do is the common case, so look first.
void replaceAll(std::string& s, std::string_view target, std::string_view replacement) {
    std::size_t pos = s.find(target);
    if (pos == std::string::npos) return;
    std::string out;
    out.reserve(s.size());
    std::size_t from = 0;
    while (pos != std::string::npos) {
        out.append(s, from, pos - from).append(replacement);
        // The search resumes after the match in the source, so a replacement is not searched
        // again. The target must not be empty: it would match at the same position without end.
        from = pos + target.size();
        pos = s.find(target, from);
    }
    out.append(s, from, std::string::npos);
    s.swap(out);
}

}  // namespace

Value KXTypeTextHelper::getDefaultValueForFormat(std::string_view) { return Value(""); }

Value KXTypeTextHelper::getSampleValueForFormat(std::string_view format) {
    if (format == kKXTypeText_Phone) return Value(localized("strSamplePhone"));
    if (format == kKXTypeText_SingleLineSecure) return Value(kSecureText);
    return Value(localized("strSampleText"));
}

// Tags go first, while an angle bracket still means markup; one that comes out of a numeric
// reference afterwards is kept as text. Entities are converted only when "&#" occurs, so a text
// with "&amp;" and no numeric reference keeps it. Last, a backslash followed by r or n, two
// characters, becomes the real control character, and "&nbsp;" a plain space.
std::string KXTypeTextHelper::cleanText(std::string_view text) {
    std::string out;
    if (text.find('<') != std::string_view::npos) {
        out = NSStringAdditions::stringByStrippingTagsWhilePreserving(text, {});
    } else {
        out.assign(text);
    }
    if (out.find("&#") != std::string::npos) out = NSStringAdditions::stringByConvertingEntities(out);
    replaceAll(out, "\\r", "\r");
    replaceAll(out, "\\n", "\n");
    replaceAll(out, "&nbsp;", " ");
    return out;
}

std::string KXTypeTextHelper::getDisplayStringForObjectWithFormat(const Value& value, std::string_view format) {
    if (value.isAbsent()) return {};
    // Other values reach here only through a text format; they show as their description.
    std::string text = value.isString() ? value.str() : value.description();
    // The mask comes before any conversion and also covers an empty string. The raw format leaves
    // next, before cleanText; the formats below all end in it.
    if (format == kKXTypeText_SingleLineSecure) return std::string(kSecureText);
    if (format == kKXTypeText_MultipleLinesRaw) return text;
    if (format == kKXTypeText_SingleLine) {
        // Decoding before cleanText runs means escaped markup is treated as markup: an escaped tag
        // turns into a real one here and is then stripped.
        replaceAll(text, "&gt;", ">");
        replaceAll(text, "&lt;", "<");
    } else if (format == kKXTypeText_Prettify) {
        text = NSStringAdditions::prettify(text);
    } else if (format == kKXTypeText_PrettifyTitle) {
        text = NSStringAdditions::prettifyTitleCase(text);
    } else if (format == kKXTypeText_URLEncode) {
        text = NSStringAdditions::stringByURLEncoding(text);
    } else if (format == kKXTypeText_MultipleLines) {
        // In this order: a tag's own line break is dropped before the tag becomes one.
        static constexpr std::pair<const char*, const char*> kBreaks[] = {
            {"&gt;", ">"},          {"&lt;", "<"},         {"\r\n", "\n"},    {"<br/>\n", "\n"},
            {"<br />\n", "\n"},    {"<p/>\n", "\n\n"},    {"<p />\n", "\n\n"}, {"</p>", "\n\n"},
            {"<br/>", "\n"},        {"<br />", "\n"},       {"<p/>", "\n\n"},    {"<p />", "\n\n"}};
        // For a br tag followed by \r\n, the third pair shortens the line end to \n, the fourth
        // takes tag and \n together, and one break remains; with the bare tag replaced first there
        // would be two.
        for (const auto& [from, to] : kBreaks) replaceAll(text, from, to);
    }
    return cleanText(text);
}

Value KXTypeTextHelper::objectFromString(std::string_view text) { return Value(text); }

}  // namespace kx

// ---- Sizes

namespace kx {

namespace {

bool isImageFormat(std::string_view f) { return f == kKXTypeText_Image || f == kKXTypeText_Photo; }
// The video format is not among these: callers test for it apart, because its box is 120 by 90
// whatever the style.
bool isWebFormat(std::string_view f) { return f == kKXTypeText_Html || f == kKXTypeText_Url; }

// Image and web formats are as wide as allowed and as high as the style's element size.
plat::Size boxSize(std::string_view format, const Ref<KXStyle>& style, double width) {
    Ref<KXStyle> s = KXTypeSizing::styleOr(style, isImageFormat(format) ? "image" : "global");
    return {width, KXStyle::defaultHeightForSize(KXTypeSizing::elementSizeOf(s))};
}

}  // namespace

// Image, web and video formats get their size without the value being read. Text is measured as
// the string that will be shown, wrapped for the multi-line formats and on one line for the rest;
// an absent value takes no room at all.
plat::Size KXTypeTextHelper::getCGSizeForObjectAtKeyPathWithFormatAndStyleDontExceedWidth(
    const Value& object, std::string_view keyPath, std::string_view format, const Ref<KXStyle>& style, double width) {
    plat::Size size;
    if (isImageFormat(format) || isWebFormat(format)) {
        size = boxSize(format, style, width);
    } else if (format == kKXTypeText_YouTube) {
        size = {120, 90};
    } else {
        Value value =
            KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(kKXDataTypeText, format, object, keyPath);
        if (value.isAbsent()) return {};
        if (format == kKXTypeText_MultipleLinesRaw) {
            size = KXTypeSizing::wrappedSize(value.str(), style, width);
        } else if (format == kKXTypeText_MultipleLines || format == kKXTypeText_MultipleLinesClean) {
            size = KXTypeSizing::wrappedSize(getDisplayStringForObjectWithFormat(value, format), style, width);
        } else {
            size = KXTypeSizing::oneLineSize(getDisplayStringForObjectWithFormat(value, format), style, width);
        }
    }
    // Rounded up, so that a text 40.2 wide gets 41 and is not cut for want of a fraction.
    return {std::ceil(size.width), std::ceil(size.height)};
}

plat::Size KXTypeTextHelper::getDefaultCGSizeForFormatAndStyleDontExceedWidth(std::string_view format,
                                                                              const Ref<KXStyle>& style, double width) {
    if (isImageFormat(format) || isWebFormat(format)) return boxSize(format, style, width);
    if (format == kKXTypeText_YouTube) return {120, 90};
    return {width, KXTypeSizing::lineHeight(style)};
}

plat::Size KXTypeTextHelper::getEditCGSizeForFormatAndStyleDontExceedWidth(std::string_view format,
                                                                           const Ref<KXStyle>& style, double width) {
    if (format == kKXTypeText_Photo) {
        return KXTypeImageHelper::getEditCGSizeForFormatAndStyleDontExceedWidth(format, style, width);
    }
    const double h = KXTypeSizing::lineHeight(style);
    // HTML is edited as source in a text view, so it gets text height here and not the web box.
    // With a line height of 20 these formats get 3 * 20 + 12 = 72 and the rest 27.
    if (format == kKXTypeText_MultipleLines || format == kKXTypeText_Html) return {width, 3 * h + 12};
    return {width, h + 7};
}

plat::Size KXTypeTextHelper::getPreferredCGSizeForFormatAndStyle(std::string_view format, const Ref<KXStyle>& style) {
    return KXTypeSizing::preferredSize<KXTypeTextHelper>(format, style, false);
}

plat::Size KXTypeTextHelper::getMinimumCGSizeForFormatAndStyle(std::string_view format, const Ref<KXStyle>& style) {
    return KXTypeSizing::preferredSize<KXTypeTextHelper>(format, style, true);
}

std::string KXTypeTextHelper::substringOfStringThatWillFitWidthWithFont(std::string_view text, double width,
                                                                        const plat::Font& font) {
    if (text.empty()) return {};
    // The whole width counts here, since a text that fits needs no dots. Past this point the dots
    // are paid for first: with 100 to fill and dots 12 wide, the text has to shrink to 88.
    if (plat::StringDrawing::sizeWithFont(text, font).width <= width) return std::string(text);
    const double room = width - plat::StringDrawing::sizeWithFont("...", font).width;
    if (room < 0) return {};
    // Cut whole characters (composed sequences) from the end, at least one.
    std::u16string rest = plat::toUTF16(text);
    do {
        std::size_t len = rest.size();
        // The range is in UTF-16 units, which is why the text is held that way. If the text ends
        // in a letter with a combining accent and is 5 units long, the range starts at 3 and both
        // units go. Should the range not start before the end, one unit is dropped, so each round
        // shortens the text and the loop ends.
        plat::Range last = plat::rangeOfComposedCharacterSequenceAtIndex(plat::fromUTF16(rest), len - 1);
        rest.resize(last.location < len ? last.location : len - 1);
    } while (!rest.empty() && plat::StringDrawing::sizeWithFont(plat::fromUTF16(rest), font).width > room);
    return plat::fromUTF16(rest) + "...";
}

}  // namespace kx

// ---- Views and editors

namespace kx {

namespace {

// Both %@ marks take the same address, one for each way of embedding the film. The 120 by 90 box
// matches the size the measuring methods give this format.
constexpr std::string_view kVideoPage =
    "<html><head><meta name = \"viewport\" content = \"initial-scale=1.0, user-scalable=no, width=120\"/></head>"
    "<body style=\"background:#F00;margin-top:0px;margin-left:0px\"><div><object width=\"120\" height=\"90\">"
    "<param name=\"movie\" value=\"%@\"></param><param name=\"wmode\" value=\"transparent\"></param>"
    "<embed src=\"%@\" type=\"application/x-shockwave-flash\" wmode=\"transparent\" width=\"120\" "
    "height=\"90\"></embed></object></div></body></html>";

Value fetchText(const Value& object, std::string_view keyPath, std::string_view format) {
    return KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(kKXDataTypeText, format, object, keyPath);
}

// A photo's value as shown: its address as text, or the picture itself once a picker or the
// picture editor put one there (made text, a picture is nothing, and the placeholder showed).
Value fetchShown(const Value& object, std::string_view keyPath, std::string_view format) {
    if (format == kKXTypeText_Photo) {
        // Type 0 and an empty format skip the conversion to text that fetchText asks for. An
        // address is no picture and goes on to that call.
        Value raw = KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(0, {}, object, keyPath);
        if (raw.as<plat::Image>()) return raw;
    }
    return fetchText(object, keyPath, format);
}

// The file each picture shown in a photo field was written to, so that one picture is written
// once however often its field is made again (a form rebuilds its rows as it scrolls and after
// each edit), where each rebuild wrote another copy into the cache. Views are the main thread's:
// so is this table.
struct StoredPhoto {
    // Weak, so the table does not keep a picture alive; the file outlasts the picture, since
    // dropping an entry deletes nothing on disk.
    std::weak_ptr<plat::Image> image;
    std::string path;
};
std::vector<StoredPhoto>& storedPhotos() {
    // Allocated and never freed, so no destructor runs at exit while a view might still ask for
    // it.
    static auto& table = *new std::vector<StoredPhoto>();
    return table;
}

// The "file://" URL of the picture's JPEG in the resource cache, written when this picture has
// none there yet; empty when it cannot be written.
std::string photoFileUrl(const Ref<plat::Image>& image) {
    std::vector<StoredPhoto>& table = storedPhotos();
    // Entries of freed pictures go first. The search then compares live pointers, so a new picture
    // at a freed one's address is not taken for the old.
    std::erase_if(table, [](const StoredPhoto& stored) { return stored.image.expired(); });
    auto kept = std::find_if(table.begin(), table.end(), [&](const StoredPhoto& stored) { return stored.image.lock() == image; });
    // A new photo is kept under a name no other photo has.
    static std::atomic<unsigned> counter{0};
    // The counter separates two photos of the same moment, and the process id two processes; the
    // name from the second call in process 412 ends in -412-2. The counter also advances when a
    // kept file is returned, so the numbers have gaps.
    std::string name = NSStringAdditions::safeFileName(Value(plat::Clock::date()).description()) + "-" +
                       std::to_string(::getpid()) + "-" + std::to_string(++counter);
    // Needed even if a kept file is returned: its folder is what the kept file's folder is
    // compared with.
    std::string path = KXResourceManager::sharedInstance()->cachePathForPolicyAndCacheName(
        1, Value(std::string("photo-") + name + ".jpg"));
    // The file written before, while it is still in today's cache folder: the cache's trimming
    // may have taken it since, and then it is written again.
    if (kept != table.end() && plat::stringByDeletingLastPathComponent(kept->path) == plat::stringByDeletingLastPathComponent(path) &&
        plat::FileManager::fileExistsAtPath(kept->path)) {
        return "file://" + kept->path;
    }
    Data jpeg = image->jpegData(0.8);
    // Tested in this order, an empty JPEG creates no folder. On failure the table stays as it was,
    // so the next call for this picture tries again.
    if (jpeg.empty() || !plat::FileManager::createDirectoryAtPath(plat::stringByDeletingLastPathComponent(path), true) ||
        !plat::FileManager::writeData(jpeg, path, true)) {
        _KXLogVerbose(kKXLogCritical, "Unable to store the photo at %@", path);
        return {};
    }
    // Recorded only after the write, so the table names no file that was not written. The iterator
    // is still good because nothing was added or erased since the search.
    if (kept != table.end()) kept->path = path;
    else table.push_back({image, path});
    // The engine's file form is "file://" and the absolute path: one slash fewer would read as a
    // path relative to the working folder, and the photo would never show.
    return "file://" + path;
}

bool isWebView(const Ref<plat::View>& view) { return view && view->classNameText() == "KXWebView"; }

void loadInto(const Ref<plat::View>& view, std::string_view format, const std::string& value, bool stopFirst) {
    if (!isWebView(view)) {
        // Standing in for a web view: the text the page would show.
        KXTypeViews::setText(view, KXTypeTextHelper::getDisplayStringForObjectWithFormat(Value(value), format));
        return;
    }
    // On a refresh an earlier page may still be loading; stopping it keeps it from arriving over
    // the new one. A new view has nothing to stop, so its caller passes false.
    if (stopFirst) KXTypeViews::performIfAnswered(view, "stopLoading");
    if (format == kKXTypeText_Html) {
        KXTypeViews::performIfAnswered(view, "loadHTMLString:baseURL:", Value(value), Value());
    } else if (format == kKXTypeText_YouTube) {
        KXTypeViews::performIfAnswered(view, "loadHTMLString:baseURL:", Value(KXTypeTextHelper::videoPageForValue(value)),
                                       Value());
    } else {
        // An empty address loads a blank page, which clears what a reused view showed before.
        KXTypeViews::performIfAnswered(view, "loadURLString:", Value(value.empty() ? "about:blank" : value));
    }
}

}  // namespace

std::string KXTypeTextHelper::videoPageForValue(std::string_view value) {
    // Item data goes into the page's attributes and its movie's link: placed as a page's values
    // are, so that it can end no attribute and make no link that runs script.
    std::string why;
    std::string page = KXMacroHtml::placeInPage(kVideoPage, value, &why);
    if (!why.empty()) _KXLogVerbose(2, "The video's address is %@ and is left out of its page", Value(why));
    return page;
}

Ref<plat::View> KXTypeTextHelper::createDisplayViewWithFormatAndStyle(std::string_view format,
                                                                      const Ref<KXStyle>& style) {
    if (isImageFormat(format)) {
        Ref<plat::View> holder = KXTypeViews::makeImageHolder(0);
        KXTypeViews::setIfAnswered(holder, "style", Value(KXTypeSizing::styleOr(style, "image")));
        return holder;
    }
    if (isWebFormat(format) || format == kKXTypeText_YouTube) {
        Ref<plat::View> web = KXTypeViews::makeWebView(KXTypeSizing::styleOr(style, "global"));
        // A video has to take touches to be played, so it alone keeps them; other web views let
        // them pass to what lies behind, such as a table row.
        if (format == kKXTypeText_YouTube) KXTypeViews::setIfAnswered(web, "hideWhileLoading", Value(true));
        else web->setUserInteractionEnabled(false);
        return web;
    }
    return KXTypeViews::makeLabel(style, format == kKXTypeText_MultipleLines ? 0 : 1);
}

Ref<plat::View> KXTypeTextHelper::createDisplayViewForObjectAtKeyPathWithFormatAndStyle(const Value& object,
                                                                                       std::string_view keyPath,
                                                                                       std::string_view format,
                                                                                       const Ref<KXStyle>& style) {
    // The branches below must sort formats as the creating method does, since each setter expects
    // the kind of view made for its format.
    Ref<plat::View> view = createDisplayViewWithFormatAndStyle(format, style);
    Value value = fetchShown(object, keyPath, format);
    if (isImageFormat(format)) {
        KXTypeViews::setImageUrl(view, value);
    } else if (isWebFormat(format) || format == kKXTypeText_YouTube) {
        loadInto(view, format, value.str(), false);
    } else {
        KXTypeViews::setText(view, getDisplayStringForObjectWithFormat(value, format));
    }
    return view;
}

void KXTypeTextHelper::updateDisplayViewWithObjectAtKeyPathWithFormat(const Ref<plat::View>& view, const Value& object,
                                                                      std::string_view keyPath,
                                                                      std::string_view format) {
    Value value = fetchShown(object, keyPath, format);
    // A reused view still shows its last value; the empty string overwrites it.
    if (value.isAbsent()) value = Value("");
    if (isImageFormat(format)) {
        KXTypeViews::setImageUrl(view, value);
    } else if (isWebFormat(format) || format == kKXTypeText_YouTube) {
        loadInto(view, format, value.str(), true);
    } else {
        KXTypeViews::setText(view, getDisplayStringForObjectWithFormat(value, format));
    }
}

Ref<plat::View> KXTypeTextHelper::createEditViewWithFormatAndStyle(std::string_view format,
                                                                   const Ref<KXStyle>& style) {
    if (format == kKXTypeText_MultipleLines || format == kKXTypeText_Html) return KXTypeViews::makeTextView(style);
    if (format == kKXTypeText_Photo) {
        // Copied because the next two lines change it; the caller's style may serve other views.
        Ref<KXStyle> centred = style ? style->copy() : std::make_shared<KXStyle>();
        centred->elementAlignment_ = 2;
        centred->elementPosition_ = 3;
        Ref<plat::View> holder = KXTypeViews::makeImageHolder(0);
        KXTypeViews::setIfAnswered(holder, "style", Value(centred));
        KXTypeViews::setIfAnswered(holder, "noImageUrl", Value("icnCamera"));
        KXTypeViews::setIfAnswered(holder, "stretchNoImage", Value(false));
        return holder;
    }
    // The link, image and video formats end here too: their address is edited as one line of text.
    return KXTypeViews::makeTextField(style, format == kKXTypeText_SingleLineSecure);
}

Ref<plat::View> KXTypeTextHelper::createEditViewForObjectAtKeyPathWithFormatAndStyle(const Value& object,
                                                                                    std::string_view keyPath,
                                                                                    std::string_view format,
                                                                                    const Ref<KXStyle>& style) {
    // The field gets the stored text, not the display string: with the secure format the mask
    // would otherwise be read back as the value, and tags or entities would be lost on saving.
    Ref<plat::View> view = createEditViewWithFormatAndStyle(format, style);
    // A photo's field is filled as it is refreshed: a picture it holds is written to its file.
    if (format == kKXTypeText_Photo) updateEditViewWithObjectAtKeyPathWithFormat(view, object, keyPath, format);
    else KXTypeViews::setText(view, fetchText(object, keyPath, format).str());
    return view;
}

// The view's own class, not the format, decides how it is filled. A view that is no text control
// is touched only for the photo format.
void KXTypeTextHelper::updateEditViewWithObjectAtKeyPathWithFormat(const Ref<plat::View>& view, const Value& object,
                                                                   std::string_view keyPath, std::string_view format) {
    const bool photo = format == kKXTypeText_Photo;
    Value value = photo ? KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(0, {}, object, keyPath)
                        : fetchText(object, keyPath, format);
    if (value.isAbsent()) value = Value("");
    if (dynamic_cast<plat::TextField*>(view.get()) || dynamic_cast<plat::TextView*>(view.get())) {
        KXTypeViews::setText(view, value.str());
        return;
    }
    if (!photo) return;
    if (Ref<plat::Image> image = value.as<plat::Image>()) {
        // The holder points at the photo's file only once it is written: its address is what the
        // field gives back.
        std::string url = photoFileUrl(image);
        // On failure the holder keeps the address it had.
        if (url.empty()) return;
        value = Value(url);
    }
    KXTypeViews::setImageUrl(view, value);
}

// The format is ignored; the view's class decides. Text comes back as typed and a holder gives its
// address, so a photo that was set as a picture comes back as the file URL stored by
// updateEditViewWithObjectAtKeyPathWithFormat. A null or unknown view gives an absent value.
Value KXTypeTextHelper::getValueFromEditViewAndFormat(const Ref<plat::View>& view, std::string_view) {
    if (dynamic_cast<plat::TextField*>(view.get()) || dynamic_cast<plat::TextView*>(view.get())) {
        return KXTypeViews::text(view);
    }
    if (view && (view->classNameText() == "KXImageHolder" || dynamic_cast<plat::ImageView*>(view.get()))) {
        return KXTypeViews::imageUrl(view);
    }
    return {};
}

// Every format but the photo one goes to the text editor, which is handed the format and chooses
// between field and text view by it.
Ref<Object> KXTypeTextHelper::createEditViewControllerWithFormat(std::string_view format) {
    if (format == kKXTypeText_Photo) return KXTypeViews::makeEditor("KXTypeImageEditViewController", "p[std]", {}, {}, false);
    return KXTypeViews::makeEditor("KXTypeTextEditViewController", format, {}, {}, false);
}

Ref<Object> KXTypeTextHelper::createEditViewControllerForObjectAtKeyPathWithFormat(const Value& object,
                                                                                  std::string_view keyPath,
                                                                                  std::string_view format) {
    if (format == kKXTypeText_Photo) return KXTypeViews::makeEditor("KXTypeImageEditViewController", "p[std]", {}, {}, false);
    return KXTypeViews::makeEditor("KXTypeTextEditViewController", format, object, keyPath, true);
}

}  // namespace kx
