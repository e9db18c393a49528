/*
 * Builds the text shown when a credits call or a sign-in fails, in English or Turkish. The
 * constructor stores the failure's data and fixes an English what() text, while description()
 * composes the message anew for the language it is given. creditsErrorMessage() serves callers
 * that hold an exception of unknown type and picks the localized text when there is one.
 */
#include "ZarnKit/Account/ZarnCreditsError.h"

#include <exception>

#include "ZarnKit/Account/ZarnCreditsGateway.h"
#include "ZarnKit/Localization/ZarnText.h"

namespace zarn {

ZarnCreditsError::ZarnCreditsError(Kind kind, long status, std::string detail,
                                   std::optional<std::int64_t> availableMicros)
    : std::runtime_error(""), kind_(kind), status_(status), detail_(std::move(detail)), availableMicros_(availableMicros) {
  // The base is built before kind_ and detail_ exist, so it starts empty and is replaced here,
  // once description() can read them.
  static_cast<std::runtime_error&>(*this) = std::runtime_error(description(ZarnLanguage::en));
}

std::string ZarnCreditsError::description(ZarnLanguage language) const {
  const std::string host(ZarnCreditsGateway::portalHost);
  switch (kind_) {
    case Kind::insufficientCredits:
      return zarnText("Insufficient Halvorn Credits. Top up at " + host + " or switch to your own API key / local Ollama.",
                      "Halvorn Krediniz yetersiz. " + host +
                          " üzerinden kredi yükleyebilir veya kendi API anahtarınıza / yerel Ollama'ya geçebilirsiniz.",
                      language);
    case Kind::serverError:
      // Server and sign-in texts are passed on untranslated: status 502 with detail "bad" reads
      // "HTTP 502: bad".
      return "HTTP " + std::to_string(status_) + ": " + detail_;
    case Kind::signInFailed:
      return detail_;
    case Kind::invalidGatewayURL:
      return zarnText("Invalid Halvorn API gateway URL.", "Geçersiz Halvorn API geçit adresi.", language);
    case Kind::notSignedIn:
      return zarnText("Connect your " + host + " account first to use Halvorn Credits.",
                      "Halvorn Kredisi kullanmak için önce " + host + " hesabınızı bağlayın.", language);
    case Kind::unauthorized:
      return zarnText("Your Halvorn session expired. Please reconnect your " + host + " account.",
                      "Halvorn oturumunuzun süresi doldu. Lütfen " + host + " hesabınızı yeniden bağlayın.", language);
    case Kind::signInTimedOut:
      return zarnText("Browser sign-in timed out. Please try connecting again.",
                      "Tarayıcı bağlantısı zaman aşımına uğradı. Lütfen yeniden bağlanmayı deneyin.", language);
    case Kind::signInCancelled:
      return zarnText("Sign-in was cancelled.", "Hesap bağlantısı iptal edildi.", language);
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return {};
}

// The pointer must hold an exception, because rethrowing a null one is undefined.
std::string creditsErrorMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ZarnCreditsError& e) {
    // This handler has to precede the one for std::exception, a base of ZarnCreditsError, or the
    // English what() would be returned whatever the language.
    return e.errorDescription();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace zarn
