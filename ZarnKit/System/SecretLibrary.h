#pragma once

#include <libsecret/secret.h>

#include "ZarnKit/Foundation/SharedLibrary.h"

namespace zarn {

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

inline constexpr const char* kSecretSoname = "libsecret-1.so.0";

// libsecret's functions, the library loaded on the first call; SharedLibraryError when
// it or one of the functions is missing.
inline const SecretFunctions& secretFunctions() {
  return sharedLibraryFunctions<SecretFunctions>(kSecretSoname);
}

}  // namespace zarn
