#include "tests/host/support/BasicAuth.h"

#include <sodium.h>

std::string basicAuthorization(const std::string& user, const std::string& password) {
  const std::string credential = user + ":" + password;
  std::string encoded(sodium_base64_encoded_len(credential.size(), sodium_base64_VARIANT_ORIGINAL),
                      '\0');
  sodium_bin2base64(&encoded[0], encoded.size(),
                    reinterpret_cast<const unsigned char*>(credential.data()), credential.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(encoded.size() - 1);  // the terminating NUL
  return "Authorization: Basic " + encoded + "\r\n";
}
