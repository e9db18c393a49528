/*
 * Stores, reads, finds and deletes text secrets in the desktop's keyring through libsecret, which
 * is loaded at run time. Each operation first gets the function table from secret(), then makes a
 * blocking call with the shared schema and the service and account as attributes. Failures reach
 * the caller as ZarnKeychainError: a library that does not load and a GError both end there,
 * sorted into "unavailable" and "failed". An item that is not there is no error; load gives none,
 * exists gives false and deleteItem simply returns.
 */
#include "ZarnKit/System/ZarnKeychainStore.h"

#include <libsecret/secret.h>

#include <memory>

#include "ZarnKit/Foundation/SharedLibrary.h"
#include "ZarnKit/Localization/ZarnText.h"

namespace zarn {
namespace {

// The functions of libsecret the keychain calls, with those of GLib it needs for the
// values and errors libsecret hands back (found through libsecret's own dependencies).
// clang-format off
#define ZARN_SECRET_FUNCTIONS(X)                                     \
  X(value_new, secret_value_new)                                     \
  X(value_get, secret_value_get)                                     \
  X(value_unref, secret_value_unref)                                 \
  X(password_store_binary_sync, secret_password_store_binary_sync)   \
  X(password_lookup_binary_sync, secret_password_lookup_binary_sync) \
  X(password_search_sync, secret_password_search_sync)               \
  X(password_clear_sync, secret_password_clear_sync)                 \
  X(io_error_quark, g_io_error_quark)                                \
  X(dbus_error_quark, g_dbus_error_quark)                            \
  X(error_free, g_error_free)                                        \
  X(list_free_full, g_list_free_full)                                \
  X(object_unref, g_object_unref)                                    \
  X(utf8_validate_len, g_utf8_validate_len)
// clang-format on

ZARN_LIBRARY_TABLE(SecretFunctions, ZARN_SECRET_FUNCTIONS)

const SecretFunctions& secretFunctions() {
  return sharedLibraryFunctions<SecretFunctions>("libsecret-1.so.0");
}

// Items are addressed by the two attributes alone, whoever stored them, as a
// generic password is; the schema name is only a label on what we write.
const SecretSchema* schema() {
  // Set up once, on the first call, and kept for the life of the process, so the pointer stays
  // valid for each later call. The zeroed remainder of the attribute array marks the end of the
  // list.
  static const SecretSchema* kSchema = [] {
    static SecretSchema s{};
    s.name = "com.halvorn.ZarnKit.GenericPassword";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return &s;
  }();
  return kSchema;
}

// The library, loaded on first use; without it the keyring is unavailable.
const SecretFunctions& secret() {
  try {
    return secretFunctions();
  } catch (const SharedLibraryError& e) {
    // Turned into the keychain's own error so that callers have one exception type to catch.
    throw ZarnKeychainError(ZarnKeychainError::Kind::serviceUnavailable, e.what());
  }
}

bool meansUnavailable(const SecretFunctions& secret, const GError* error) {
  if (error->domain == secret.io_error_quark()) return true;  // no bus to connect to
  // Errors from any other domain, such as libsecret's own, mean the keyring answered but refused,
  // so they count as a failed operation.
  if (error->domain != secret.dbus_error_quark()) return false;
  // These codes mean that the bus or the keyring service could not be reached or started. Others,
  // such as access denied, come from a bus that did respond.
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void throwFrom(const SecretFunctions& secret, GError* error) {
  bool unavailable = meansUnavailable(secret, error);
  // The error owns its message, so both the verdict and the text must be taken before error_free.
  std::string detail = error->message ? error->message : "";
  secret.error_free(error);
  throw ZarnKeychainError(
      unavailable ? ZarnKeychainError::Kind::serviceUnavailable : ZarnKeychainError::Kind::operationFailed,
      std::move(detail));
}

struct SecretValueUnref {
  void operator()(SecretValue* v) const { secretFunctions().value_unref(v); }  // made once loaded
};

}  // namespace

// message() reads kind_ and detail_, so both must be initialised before what_; that order follows
// the members' declaration in the class, not this list. what_ keeps the language current at
// construction, while a later message() call asks for the language again.
ZarnKeychainError::ZarnKeychainError(Kind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)), what_(message()) {}

std::string ZarnKeychainError::message() const {
  switch (kind_) {
    case Kind::serviceUnavailable:
      return zarnText("The system keyring is not available: " + detail_,
                      "Sistem anahtarlığı kullanılamıyor: " + detail_, ZarnLanguage::current());
    case Kind::operationFailed:
      return zarnText("The system keyring could not complete the request: " + detail_,
                      "Sistem anahtarlığı isteği tamamlayamadı: " + detail_, ZarnLanguage::current());
  }
  return detail_;
}

void ZarnKeychainStore::save(const std::string& secret, const std::string& service, const std::string& account) {
  // Storing replaces a match only within the default collection, so copies in other collections
  // are removed first; otherwise load could still find an old one. If the deletion throws, nothing
  // is stored.
  deleteItem(service, account);
  const SecretFunctions& library = zarn::secret();
  std::unique_ptr<SecretValue, SecretValueUnref> value(
      library.value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* error = nullptr;
  // The service name also serves as the label shown for the item. The final nullptr ends the
  // variable list of attribute names and values and must stay last.
  gboolean stored =
      library.password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, service.c_str(), value.get(), nullptr,
                                         &error, "service", service.c_str(), "account", account.c_str(), nullptr);
  if (error) throwFrom(library, error);
  if (!stored) throw ZarnKeychainError(ZarnKeychainError::Kind::operationFailed, "the item was not stored");
}

std::optional<std::string> ZarnKeychainStore::load(const std::string& service, const std::string& account) {
  // The qualified name is needed because the local variable hides the function of the same name.
  const SecretFunctions& secret = zarn::secret();
  GError* error = nullptr;
  std::unique_ptr<SecretValue, SecretValueUnref> value(secret.password_lookup_binary_sync(
      schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(), nullptr));
  if (error) throwFrom(secret, error);
  // A null value without an error means that no item matched.
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret.value_get(value.get(), &length);
  std::string text(bytes, length);
  // A secret that is not valid UTF-8 is reported like a missing one, although exists returns true
  // for it.
  if (!secret.utf8_validate_len(text.data(), text.size(), nullptr)) return std::nullopt;
  return text;
}

bool ZarnKeychainStore::exists(const std::string& service, const std::string& account) {
  const SecretFunctions& secret = zarn::secret();
  GError* error = nullptr;
  // Without further flags the search stops at one match and neither unlocks it nor loads its
  // secret, which is enough to tell whether an item is there.
  GList* items = secret.password_search_sync(schema(), SECRET_SEARCH_NONE, nullptr, &error, "service", service.c_str(),
                                             "account", account.c_str(), nullptr);
  if (error) throwFrom(secret, error);
  bool found = items != nullptr;
  // The list and a reference to each item in it belong to the caller, so both are released; an
  // empty list is null and needs no special case.
  secret.list_free_full(items, secret.object_unref);
  return found;
}

void ZarnKeychainStore::deleteItem(const std::string& service, const std::string& account) {
  const SecretFunctions& secret = zarn::secret();
  GError* error = nullptr;
  // Clears one matching item per call; repeat so copies in several collections all go.
  for (int round = 0; round < 64; ++round) {
    gboolean removed = secret.password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                                  account.c_str(), nullptr);
    if (error) throwFrom(secret, error);
    if (!removed) return;
  }
}

}  // namespace zarn
