#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <memory>

// Owners of the OpenSSL objects the library uses, so that every way out frees them.
struct OpenSslFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
    void operator()(BIO *bio) const { BIO_free(bio); }
};

using EvpKeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree>;
using EvpDigestContextPtr = std::unique_ptr<EVP_MD_CTX, OpenSslFree>;
using BioPtr = std::unique_ptr<BIO, OpenSslFree>;
