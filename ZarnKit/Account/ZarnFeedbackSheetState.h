#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Feedback/ZarnFeedbackService.h"

namespace zarn {

// What the feedback sheet is built with; fixed for its life.
struct ZarnFeedbackSheetInputs {
  std::string appName;
  ZarnAppVersion version;
  ZarnLanguage language = ZarnLanguage::en;
  std::optional<std::string> baseURL;
};

// The composer's state and the actions its controls trigger. Single-threaded: the
// view's thread owns it; a send is split into its start (a snapshot to submit off that
// thread) and its end.
class ZarnFeedbackSheetState {
 public:
  ZarnFeedbackKind kind = ZarnFeedbackKind::feature;
  std::string email;
  std::string senderName;
  std::string subject;
  std::string message;
  std::vector<ZarnFeedbackScreenshot> screenshots;
  bool isSubmitting = false;
  std::optional<std::string> errorMessage;
  std::optional<std::string> statusHint;
  std::optional<ZarnFeedbackReceipt> receipt;

  // `readClipboard` yields the clipboard's image as a PNG screenshot, or nothing.
  void pasteFromClipboard(const std::function<std::optional<ZarnFeedbackScreenshot>()>& readClipboard,
                          ZarnLanguage sheetLanguage);
  // Files picked in the open panel, in its order. A file's size is checked before it is
  // read; unreadable and empty files are skipped without a word.
  void addPickedFiles(const std::vector<std::filesystem::path>& files);
  void removeScreenshot(const std::string& id);
  // Clears the error, marks the send in flight and returns what is to be sent.
  ZarnFeedbackSubmission beginSubmit(const ZarnFeedbackSheetInputs& inputs);
  void finishSubmit(ZarnFeedbackReceipt receipt);
  void failSubmit(std::string message);
  void resetForAnotherNote();

  static std::string mimeTypeFor(const std::filesystem::path& file);
};

}  // namespace zarn
