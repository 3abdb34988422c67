/*
 * Records a mail draft's attachments, shows a simple sheet for it and passes the user's outcome to
 * the delegate. Loading the view enters the composer in a process-wide list, which
 * presentedComposer searches so that a driver can find the one on screen and finish it.
 */
#include "platform/ui/MailComposeViewController.h"

#include <atomic>

#include "platform/graphics/Color.h"
#include "platform/runtime/Error.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace plat {

KX_CLASS_NAMED(MailComposeViewController, "MFMailComposeViewController", ViewController) {}

namespace {
std::atomic<bool>& canSend() {
    static std::atomic<bool> can{true};
    return can;
}
// Every composer made, newest last; main thread only.
std::vector<kx::Weak<MailComposeViewController>>& composers() {
    // Weak references, so the list keeps no composer alive. The vector itself is never freed and
    // stays usable during exit.
    static auto* all = new std::vector<kx::Weak<MailComposeViewController>>();
    return *all;
}
}  // namespace

MailComposeViewController::MailComposeViewController() = default;
MailComposeViewController::~MailComposeViewController() = default;

bool MailComposeViewController::canSendMail() { return canSend(); }
void MailComposeViewController::setCanSendMail(bool can) { canSend() = can; }

void MailComposeViewController::addAttachmentDataMimeTypeFileName(kx::Data data, std::string mimeType,
                                                                  std::string fileName) {
    attachments_.push_back({std::move(data), std::move(mimeType), std::move(fileName)});
}

bool MailComposeViewController::finishWithResult(MailComposeResult result, const kx::Ref<kx::Error>& error) {
    if (finished_) return false;
    // Set before the delegate is called, so an answer given again from inside the callback returns
    // false. The reference taken next keeps the composer alive if the delegate lets go of it.
    finished_ = true;
    auto keep = self();
    if (auto d = mailComposeDelegate()) d->mailComposeControllerDidFinishWithResultError(*this, result, error);
    return true;
}

kx::Ref<MailComposeViewController> MailComposeViewController::presentedComposer() {
    auto& all = composers();
    // Expired entries are pruned on each search, which keeps the list from growing with every
    // composer shown.
    std::erase_if(all, [](const kx::Weak<MailComposeViewController>& w) { return w.expired(); });
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        auto composer = it->lock();
        if (composer && !composer->finished_ && composer->presentingViewController()) return composer;
    }
    return nullptr;
}

void MailComposeViewController::loadView() {
    // A plain sheet with the subject as its title: enough for screenshots and the tree dump.
    auto sheet = std::make_shared<View>(applicationFrame());
    sheet->setBackgroundColor(Color::whiteColor());
    auto title = std::make_shared<Label>(Rect(10, 10, sheet->bounds().size.width - 20, 30));
    title->setText(subject_.empty() ? std::string("New Message") : subject_);
    sheet->addSubview(title);
    setView(sheet);
    // Registered here rather than in the constructor, so a composer whose view hasn't loaded isn't
    // found by presentedComposer.
    composers().push_back(std::static_pointer_cast<MailComposeViewController>(self()));
}

}  // namespace plat
