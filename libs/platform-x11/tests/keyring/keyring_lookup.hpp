#pragma once
// The keyring as another client sees it, for tests that check what kivo stored there: an item
// looked up by its service and account alone, whatever schema wrote it. Needs a Secret Service on
// the session bus (libs/platform-x11/tests/with-keyring.sh) and libsecret-1.

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <optional>
#include <string>

namespace kivo::platform {

// Another client's schema with our two attributes, written here rather than taken from the code
// under test so that the tests see the keyring the way other clients do.
inline SecretSchema other_client_schema(const char* name) {
  SecretSchema schema{};
  schema.name = name;
  schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  schema.attributes[0].name = "service";
  schema.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
  schema.attributes[1].name = "account";
  schema.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
  return schema;
}

// Looks the item up by its attributes alone, whatever schema wrote it, the way
// another client of the keyring would.
inline std::optional<std::string> lookup_by_attributes(const char* service, const char* account) {
  const SecretSchema any = other_client_schema("any");
  GError* error = nullptr;
  gchar* password = secret_password_lookup_sync(&any, nullptr, &error, "service", service,
                                                "account", account, nullptr);
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return std::nullopt;
  }
  if (!password) return std::nullopt;
  std::string text(password);
  secret_password_free(password);
  return text;
}

}  // namespace kivo::platform
