#pragma once
// The system's mail composer, as far as an application fills and presents it: recipients,
// subject, body and attachments are recorded as the application set them; nothing is sent.
// The user's part (send, save as draft, cancel, or a failure) is played by the runner or a test
// through finishWithResult, which tells the mail-compose delegate on the main thread.
// Whether the device can send mail at all is a fact of the device set here (an account is
// configured by default).
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Value.h"
#include "platform/ui/ViewController.h"

namespace kx {
class Error;
}

namespace plat {

class MailComposeViewController;

enum class MailComposeResult { Cancelled = 0, Saved = 1, Sent = 2, Failed = 3 };

class MailComposeViewControllerDelegate {
public:
    virtual ~MailComposeViewControllerDelegate() = default;
    virtual void mailComposeControllerDidFinishWithResultError(MailComposeViewController&, MailComposeResult,
                                                               const kx::Ref<kx::Error>&) {}
};

struct MailAttachment {
    kx::Data data;
    std::string mimeType;
    std::string fileName;
};

class MailComposeViewController : public ViewController {
    KX_DECLARE_CLASS(MailComposeViewController)
public:
    MailComposeViewController();
    ~MailComposeViewController() override;

    static bool canSendMail();
    static void setCanSendMail(bool can);

    std::shared_ptr<MailComposeViewControllerDelegate> mailComposeDelegate() const { return delegate_.lock(); }
    void setMailComposeDelegate(const std::shared_ptr<MailComposeViewControllerDelegate>& d) { delegate_ = d; }

    void setToRecipients(std::vector<std::string> to) { to_ = std::move(to); }
    void setCcRecipients(std::vector<std::string> cc) { cc_ = std::move(cc); }
    void setBccRecipients(std::vector<std::string> bcc) { bcc_ = std::move(bcc); }
    void setSubject(std::string subject) { subject_ = std::move(subject); }
    void setMessageBodyIsHTML(std::string body, bool isHTML) {
        body_ = std::move(body);
        bodyIsHTML_ = isHTML;
    }
    void addAttachmentDataMimeTypeFileName(kx::Data data, std::string mimeType, std::string fileName);

    const std::vector<std::string>& toRecipients() const { return to_; }
    const std::vector<std::string>& ccRecipients() const { return cc_; }
    const std::vector<std::string>& bccRecipients() const { return bcc_; }
    const std::string& subject() const { return subject_; }
    const std::string& body() const { return body_; }
    bool bodyIsHTML() const { return bodyIsHTML_; }
    const std::vector<MailAttachment>& attachments() const { return attachments_; }

    // The user's answer: the delegate hears it (once; later answers do nothing). The composer
    // stays on screen until its presenter dismisses it, as the platform's does.
    bool finishWithResult(MailComposeResult result, const kx::Ref<kx::Error>& error = nullptr);
    bool isFinished() const { return finished_; }

    // The composer presented in the key window's controller chain that has not finished yet
    // (the top-most one), or null.
    static kx::Ref<MailComposeViewController> presentedComposer();

    void loadView() override;

private:
    std::weak_ptr<MailComposeViewControllerDelegate> delegate_;
    std::vector<std::string> to_, cc_, bcc_;
    std::string subject_;
    std::string body_;
    bool bodyIsHTML_ = false;
    std::vector<MailAttachment> attachments_;
    bool finished_ = false;
};

}  // namespace plat
