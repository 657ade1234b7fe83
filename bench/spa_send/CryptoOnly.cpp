// A program that loads OpenSSL's libcrypto and does nothing else.
#include <openssl/evp.h>

int main() {
    return EVP_aes_256_cbc() == nullptr;
}
