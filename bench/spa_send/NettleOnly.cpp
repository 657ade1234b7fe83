// A program that loads Nettle and libidn2, the libraries of tarrowin-knock, and does nothing else.
#include <idn2.h>
#include <nettle/aes.h>

int main() {
    aes256_ctx ctx;
    const unsigned char key[32] = {};
    aes256_set_encrypt_key(&ctx, key);
    return idn2_check_version(nullptr) == nullptr;
}
