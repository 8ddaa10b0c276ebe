// Overwrites a secret held in a string (a password, a system password) when the scope that uses
// it ends, on every path, exceptions included, and empties the string.
//
// Ownership: borrows the string, which must outlive the guard. Threads: the guard's own.
#pragma once

#include <openssl/crypto.h>

#include <string>

namespace zoltsh {

class SecretWipe {
 public:
  explicit SecretWipe(std::string& secret) : secret_(secret) {}
  ~SecretWipe() {
    OPENSSL_cleanse(secret_.data(), secret_.size());
    secret_.clear();
  }
  SecretWipe(const SecretWipe&) = delete;
  SecretWipe& operator=(const SecretWipe&) = delete;

 private:
  std::string& secret_;
};

}  // namespace zoltsh
