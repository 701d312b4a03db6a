// sha256.cpp - SHA-256 through libcrypto's digest interface.
#include "sha256.h"

#include <openssl/evp.h>

#include <new>

namespace zotiff {

struct Sha256::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>())
{
  // SHA-256 is always there in libcrypto's default provider: a failure here is one to allocate.
  if (!context_->md || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1)
    throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::add(const char* data, std::size_t size)
{
  EVP_DigestUpdate(context_->md, data, size);
}

QByteArray Sha256::result()
{
  QByteArray digest(32, '\0');
  unsigned int size = 0;
  EVP_DigestFinal_ex(context_->md, reinterpret_cast<unsigned char*>(digest.data()), &size);
  return digest;
}

QByteArray sha256(const char* data, std::size_t size)
{
  Sha256 hash;
  hash.add(data, size);
  return hash.result();
}

}  // namespace zotiff
