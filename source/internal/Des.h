// The DES primitive that every cipher step of the library goes through:
// ECB over libgcrypt, single DES for 8-byte keys, two-key triple DES
// (K1 K2 K1) for 16-byte keys, three-key triple DES for 24-byte keys.
#pragma once

#include <cstddef>
#include <cstdint>

namespace termsdk {

constexpr int kDesBlockSize = 8;
constexpr int kDesMaxKeyLength = 24;

// Results of Des. Anything but kDesOk means that nothing was written.
constexpr int kDesOk = 0;
constexpr int kDesBadData = 1;       // null input or output, or a length that is not a positive multiple of 8
constexpr int kDesBadKey = 2;        // null key, or a key length other than 8, 16 or 24
constexpr int kDesCipherFailed = 3;  // libgcrypt could not be initialised or refused the operation

// True for the key lengths Des accepts: 8, 16 and 24.
bool desKeyLengthValid(int keyLength);

// Enciphers (direction != 0) or deciphers (direction 0) inputLength bytes,
// block by block (ECB), into output. Weak keys are accepted: the retail MAC
// deciphers under eight zero bytes. The last flag selects nothing: ECB
// carries no state from one call to the next. Input and output may be the
// same buffer. Input and key are left unchanged.
int Des(const uint8_t *input, int inputLength, const uint8_t *key, int keyLength, uint8_t *output, int direction,
        int last);

// A scoped cipher context. While one lives, Des keeps the keyed libgcrypt
// handle of each key and direction it sees and reuses it for later blocks
// under the same key, instead of setting the key for every block. At the end
// of the scope every handle is closed (libgcrypt wipes a handle's key
// schedule when it closes it) and the copies of the keys are wiped, so no
// clear key outlives the exported call that opened the scope. Scopes nest;
// the innermost one of the calling thread is used: a scope serves only the
// thread that opened it, so threads never share a handle.
class CipherScope {
public:
    CipherScope();
    ~CipherScope();
    CipherScope(const CipherScope &) = delete;
    CipherScope &operator=(const CipherScope &) = delete;

    struct Entry {
        uint8_t key[kDesMaxKeyLength];
        int keyLength;
        int direction;
        void *handle;  // a gcry_cipher_hd_t
    };
    static constexpr size_t kEntries = 4;

    Entry entries[kEntries];
    size_t used = 0;
    CipherScope *previous;
};

// One libgcrypt handle keyed once for a CBC-MAC: chain() runs the whole
// message through CBC encipherment in one pass, encipherBlock() then reuses
// the same keyed handle for a single ECB block (the last step of the retail
// MAC under the same key). The destructor closes the handle, which wipes its
// key schedule and chaining value. Used within one thread.
class DesCbcMac {
public:
    // keyLength 8, 16 or 24; ready() is false when the key or the cipher
    // cannot be used.
    DesCbcMac(const uint8_t *key, int keyLength);
    ~DesCbcMac();
    DesCbcMac(const DesCbcMac &) = delete;
    DesCbcMac &operator=(const DesCbcMac &) = delete;

    bool ready() const { return handle_ != nullptr; }

    // The CBC-MAC value of length bytes from a zero chaining value: every
    // block enciphered after XOR with the previous cipher block, the last
    // one zero-padded; the empty message leaves 8 zero bytes. kDesOk or
    // kDesCipherFailed (value then holds nothing to use).
    int chain(const uint8_t *message, size_t length, uint8_t value[kDesBlockSize]);

    // in enciphered alone under the key (ECB), into out (may be in).
    int encipherBlock(const uint8_t in[kDesBlockSize], uint8_t out[kDesBlockSize]);

private:
    void *handle_ = nullptr;  // a gcry_cipher_hd_t in CBC mode
};

// How many times a key was set on a libgcrypt handle since the process
// started, over all threads: lets a test see that a scope reuses its
// handles.
uint64_t desKeySetups();

}  // namespace termsdk
