/*
 * Holds a feedback note while it is being written, and the changes each control makes to it.
 * Screenshots arrive from the clipboard or from picked files, and both ways apply the same count
 * and size limits and report through errorMessage. A send goes through beginSubmit, then either
 * finishSubmit or failSubmit, and one of these two must follow or isSubmitting stays set.
 * resetForAnotherNote readies the sheet for the next note.
 */
#include "ZarnKit/Account/ZarnFeedbackSheetState.h"

#include <algorithm>
#include <system_error>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnText.h"

namespace zarn {

// Goes by the extension alone, in any letter case, and does not look at the contents: "Photo.JPG"
// gives image/jpeg. Any other extension, or none, counts as PNG.
std::string ZarnFeedbackSheetState::mimeTypeFor(const std::filesystem::path& file) {
  std::string extension = asciiLowercased(file.extension().string());
  if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
  if (extension == ".webp") return "image/webp";
  if (extension == ".gif") return "image/gif";
  return "image/png";
}

void ZarnFeedbackSheetState::pasteFromClipboard(
    const std::function<std::optional<ZarnFeedbackScreenshot>()>& readClipboard, ZarnLanguage sheetLanguage) {
  errorMessage.reset();
  // Tested before the clipboard is read, so a full list costs no image transfer.
  if (screenshots.size() >= static_cast<std::size_t>(ZarnFeedbackService::maxScreenshots)) {
    errorMessage = ZarnFeedbackError::tooManyScreenshots(ZarnFeedbackService::maxScreenshots).localizedDescription();
    return;
  }
  // An empty function counts as a clipboard without an image.
  auto shot = readClipboard ? readClipboard() : std::nullopt;
  if (!shot) {
    statusHint = zarnText("No image found on the clipboard right now. Take a screenshot first, then click Paste.",
                          "Panoda görsel bulunamadı. Önce ekran görüntüsü alıp ardından Panodan Yapıştır'a tıklayın.",
                          sheetLanguage);
    return;
  }
  if (shot->data.size() > ZarnFeedbackService::maxScreenshotBytes) {
    errorMessage = ZarnFeedbackError::screenshotTooLarge(5).localizedDescription();
    return;
  }
  screenshots.push_back(std::move(*shot));
  statusHint = zarnText("Screenshot pasted from clipboard.", "Panodaki ekran görüntüsü eklendi.", sheetLanguage);
}

void ZarnFeedbackSheetState::addPickedFiles(const std::vector<std::filesystem::path>& files) {
  // Cleared once for the whole batch, so the message about one file survives when later files are
  // added.
  errorMessage.reset();
  for (const auto& file : files) {
    if (screenshots.size() >= static_cast<std::size_t>(ZarnFeedbackService::maxScreenshots)) {
      errorMessage = ZarnFeedbackError::tooManyScreenshots(ZarnFeedbackService::maxScreenshots).localizedDescription();
      // Files added before the limit was reached stay in the list.
      return;
    }
    std::error_code error;
    auto size = std::filesystem::file_size(file, error);
    if (error) continue;
    // Too large: said before a byte is read.
    if (size > ZarnFeedbackService::maxScreenshotBytes) {
      errorMessage = ZarnFeedbackError::screenshotTooLarge(5).localizedDescription();
      continue;
    }
    std::optional<std::string> bytes;
    try {
      // The limit is passed again because the file may have grown since its size was taken; that
      // case gets the same message as above.
      bytes = readFileIfExists(file, ZarnFeedbackService::maxScreenshotBytes, FileLinks::follow);
    } catch (const std::system_error& e) {
      if (e.code() == std::errc::file_too_large) {
        errorMessage = ZarnFeedbackError::screenshotTooLarge(5).localizedDescription();
      }
      continue;
    }
    if (!bytes || bytes->empty()) continue;
    // The fresh id is what removeScreenshot looks for, so picking the same file twice gives two
    // entries that can be removed separately.
    screenshots.push_back({makeUUID(), file.filename().string(), mimeTypeFor(file), Bytes(bytes->begin(), bytes->end())});
  }
}

void ZarnFeedbackSheetState::removeScreenshot(const std::string& id) {
  std::erase_if(screenshots, [&](const auto& shot) { return shot.id == id; });
}

ZarnFeedbackSubmission ZarnFeedbackSheetState::beginSubmit(const ZarnFeedbackSheetInputs& inputs) {
  errorMessage.reset();
  isSubmitting = true;
  // The fields are filled by position, so this order must match the declaration of
  // ZarnFeedbackSubmission.
  return {inputs.appName, inputs.version, kind,        email,          senderName,
          subject,        message,        screenshots, inputs.language, inputs.baseURL};
}

void ZarnFeedbackSheetState::finishSubmit(ZarnFeedbackReceipt value) {
  isSubmitting = false;
  receipt = std::move(value);
}

// The note and its screenshots are left as they were, so the user can send again without retyping.
void ZarnFeedbackSheetState::failSubmit(std::string text) {
  isSubmitting = false;
  errorMessage = std::move(text);
}

// Kind, email and sender name are kept for the next note. Clearing the receipt drops the result of
// the last send.
void ZarnFeedbackSheetState::resetForAnotherNote() {
  receipt.reset();
  subject.clear();
  message.clear();
  screenshots.clear();
  errorMessage.reset();
}

}  // namespace zarn
