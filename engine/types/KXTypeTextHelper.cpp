#include "engine/types/KXTypeTextHelper.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <utility>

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
    if (format == kKXTypeText_SingleLineSecure) return std::string(kSecureText);
    if (format == kKXTypeText_MultipleLinesRaw) return text;
    if (format == kKXTypeText_SingleLine) {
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
bool isWebFormat(std::string_view f) { return f == kKXTypeText_Html || f == kKXTypeText_Url; }

// Image and web formats are as wide as allowed and as high as the style's element size.
plat::Size boxSize(std::string_view format, const Ref<KXStyle>& style, double width) {
    Ref<KXStyle> s = KXTypeSizing::styleOr(style, isImageFormat(format) ? "image" : "global");
    return {width, KXStyle::defaultHeightForSize(KXTypeSizing::elementSizeOf(s))};
}

}  // namespace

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
    if (plat::StringDrawing::sizeWithFont(text, font).width <= width) return std::string(text);
    const double room = width - plat::StringDrawing::sizeWithFont("...", font).width;
    if (room < 0) return {};
    // Cut whole characters (composed sequences) from the end, at least one.
    std::u16string rest = plat::toUTF16(text);
    do {
        std::size_t len = rest.size();
        plat::Range last = plat::rangeOfComposedCharacterSequenceAtIndex(plat::fromUTF16(rest), len - 1);
        rest.resize(last.location < len ? last.location : len - 1);
    } while (!rest.empty() && plat::StringDrawing::sizeWithFont(plat::fromUTF16(rest), font).width > room);
    return plat::fromUTF16(rest) + "...";
}

}  // namespace kx

// ---- Views and editors

namespace kx {

namespace {

constexpr std::string_view kVideoPage =
    "<html><head><meta name = \"viewport\" content = \"initial-scale=1.0, user-scalable=no, width=120\"/></head>"
    "<body style=\"background:#F00;margin-top:0px;margin-left:0px\"><div><object width=\"120\" height=\"90\">"
    "<param name=\"movie\" value=\"%@\"></param><param name=\"wmode\" value=\"transparent\"></param>"
    "<embed src=\"%@\" type=\"application/x-shockwave-flash\" wmode=\"transparent\" width=\"120\" "
    "height=\"90\"></embed></object></div></body></html>";

Value fetchText(const Value& object, std::string_view keyPath, std::string_view format) {
    return KXDataTypeHelper::getPathObjectOfTypeWithFormatForObjectAtKeyPath(kKXDataTypeText, format, object, keyPath);
}

bool isWebView(const Ref<plat::View>& view) { return view && view->classNameText() == "KXWebView"; }

void loadInto(const Ref<plat::View>& view, std::string_view format, const std::string& value, bool stopFirst) {
    if (!isWebView(view)) {
        // Standing in for a web view: the text the page would show.
        KXTypeViews::setText(view, KXTypeTextHelper::getDisplayStringForObjectWithFormat(Value(value), format));
        return;
    }
    if (stopFirst) KXTypeViews::performIfAnswered(view, "stopLoading");
    if (format == kKXTypeText_Html) {
        KXTypeViews::performIfAnswered(view, "loadHTMLString:baseURL:", Value(value), Value());
    } else if (format == kKXTypeText_YouTube) {
        KXTypeViews::performIfAnswered(view, "loadHTMLString:baseURL:", Value(KXTypeTextHelper::videoPageForValue(value)),
                                       Value());
    } else {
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
    Ref<plat::View> view = createDisplayViewWithFormatAndStyle(format, style);
    Value value = fetchText(object, keyPath, format);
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
    Value value = fetchText(object, keyPath, format);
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
        Ref<KXStyle> centred = style ? style->copy() : std::make_shared<KXStyle>();
        centred->elementAlignment_ = 2;
        centred->elementPosition_ = 3;
        Ref<plat::View> holder = KXTypeViews::makeImageHolder(0);
        KXTypeViews::setIfAnswered(holder, "style", Value(centred));
        KXTypeViews::setIfAnswered(holder, "noImageUrl", Value("icnCamera"));
        KXTypeViews::setIfAnswered(holder, "stretchNoImage", Value(false));
        return holder;
    }
    return KXTypeViews::makeTextField(style, format == kKXTypeText_SingleLineSecure);
}

Ref<plat::View> KXTypeTextHelper::createEditViewForObjectAtKeyPathWithFormatAndStyle(const Value& object,
                                                                                    std::string_view keyPath,
                                                                                    std::string_view format,
                                                                                    const Ref<KXStyle>& style) {
    Ref<plat::View> view = createEditViewWithFormatAndStyle(format, style);
    Value value = fetchText(object, keyPath, format);
    if (format == kKXTypeText_Photo) KXTypeViews::setImageUrl(view, value);
    else KXTypeViews::setText(view, value.str());
    return view;
}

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
        // A new photo is kept in the resource cache under a name no other photo has, and
        // the holder points at it only once it is written.
        static std::atomic<unsigned> counter{0};
        std::string name = NSStringAdditions::safeFileName(Value(plat::Clock::date()).description()) + "-" +
                           std::to_string(::getpid()) + "-" + std::to_string(++counter);
        std::string path = KXResourceManager::sharedInstance()->cachePathForPolicyAndCacheName(
            1, Value(std::string("photo-") + name + ".jpg"));
        Data jpeg = image->jpegData(0.8);
        if (jpeg.empty() || !plat::FileManager::createDirectoryAtPath(plat::stringByDeletingLastPathComponent(path), true) ||
            !plat::FileManager::writeData(jpeg, path, true)) {
            _KXLogVerbose(kKXLogCritical, "Unable to store the photo at %@", path);
            return;
        }
        // The engine's file form is "file://" and the absolute path: one slash fewer would read
        // as a path relative to the working folder, and the photo would never show.
        value = Value("file://" + path);
    }
    KXTypeViews::setImageUrl(view, value);
}

Value KXTypeTextHelper::getValueFromEditViewAndFormat(const Ref<plat::View>& view, std::string_view) {
    if (dynamic_cast<plat::TextField*>(view.get()) || dynamic_cast<plat::TextView*>(view.get())) {
        return KXTypeViews::text(view);
    }
    if (view && (view->classNameText() == "KXImageHolder" || dynamic_cast<plat::ImageView*>(view.get()))) {
        return KXTypeViews::imageUrl(view);
    }
    return {};
}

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
